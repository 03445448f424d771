// The families of dangerous commands, judged from a command's name and arguments.
#include <algorithm>
#include <cctype>

#include "tools/shell/command_assessment.hpp"
#include "tools/shell/command_call.hpp"
#include "tools/shell/places.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

using Family = std::optional<std::string_view>;

// Compares whole operands at any position, so "kubectl -n prod delete pod x" matches "delete"
// although "prod" comes first. The operand is lowered but the words are not, so the words must be
// written in lower case.
bool any_operand_in(const Call& call, std::initializer_list<std::string_view> words) {
  for (const std::string& op : call.operands())
    if (name_in(text::to_lower(op), words)) return true;
  return false;
}

// Tells whether an operand lies in one of the given places. The home folder and a bare "*" match
// whatever places are asked for, so callers need not list them.
bool any_operand_at(const Call& call, std::initializer_list<Place> places) {
  for (const std::string& op : call.operands()) {
    Place place = place_of(op);
    if (std::ranges::find(places, place) != places.end()) return true;
    std::string p = normalized_path(op);
    if (p == "~" || p == "~/" || p == "*" || p == "~/*") return true;  // the whole home folder
  }
  return false;
}

// Covers loss of files, databases, containers and cloud resources. Names that do nothing but
// delete are rated at once; tools with many uses are rated only when a sub-command, option or
// argument asks for removal.
Family deletion(const Call& c) {
  const std::string& n = c.name;
  if (name_in(n, {"rm", "rmdir", "unlink", "del", "erase", "rd", "ri", "remove-item", "srm", "remove-itemproperty"}))
    return why::DELETION;
  // blkdiscard shares this list but drops the blocks of a whole device, so its reason is the disk
  // one.
  if (name_in(n, {"shred", "wipe", "sdelete", "sdelete64", "truncate", "clear-content", "clc", "blkdiscard"}))
    return n == "blkdiscard" ? why::DISKS : why::WIPING;
  // The prefix also covers variants such as "--delete-after" and "--delete-excluded".
  // --remove-source-files removes the sender's copies once they are transferred.
  if (n == "rsync" && (c.has_prefix("--delete") || c.has({"--remove-source-files"}))) return why::DELETION;
  // terraform shares the list but needs "destroy" as its first operand; "terraform plan" falls
  // through.
  if (name_in(n, {"clear-recyclebin", "dropdb", "dropuser", "terraform"}) &&
      (n != "terraform" || name_in(c.first_operand(), {"destroy"})))
    return why::DELETION;
  if (name_in(n, {"docker", "podman", "nerdctl"})) {
    std::string sub = c.first_operand();
    std::vector<std::string> ops = c.operands();
    // The verb may come first, as in "docker rm x", or after an object, as in "docker volume rm x"
    // and "docker system prune", so both positions are read.
    std::string second = ops.size() > 1 ? text::to_lower(ops[1]) : "";
    if (name_in(sub, {"rm", "rmi", "kill"}) || second == "prune" || second == "rm" || sub == "prune") return why::DELETION;
  }
  if (name_in(n, {"kubectl", "oc", "helm", "gh", "az", "gcloud", "heroku", "vercel", "fly"}) &&
      any_operand_in(c, {"delete", "uninstall", "destroy", "rm"}))
    return why::DELETION;
  if ((n == "aws" && any_operand_in(c, {"rm", "rb", "delete-bucket", "delete-object", "terminate-instances"})) ||
      (name_in(n, {"gsutil", "rclone"}) && any_operand_in(c, {"rm", "rb", "purge", "delete", "deletefile"})))
    return why::DELETION;
  if (name_in(n, {"mysql", "mariadb", "psql", "sqlite3", "redis-cli", "mongo", "mongosh", "sqlcmd", "clickhouse-client"})) {
    for (const Word& arg : c.args) {
      // A statement usually arrives as one quoted argument, so it is searched for inside the text:
      // "DROP TABLE users" contains "drop table". The space that ends "truncate " keeps words such
      // as "truncated" from matching.
      std::string t = text::to_lower(arg.text);
      for (std::string_view statement : {"drop database", "drop table", "drop schema", "truncate ", "delete from",
                                         "flushall", "flushdb", "dropdatabase", "drop collection", ".drop("})
        if (t.find(statement) != std::string::npos) return why::DELETION;
    }
  }
  // The method may be joined to the option ("-XDELETE") or stand alone ("-X DELETE", "http DELETE
  // url"). Only a whole argument counts, so a URL that merely contains "delete" does not match.
  if (name_in(n, {"curl", "http", "https", "xh"}) && (c.has({"-XDELETE"}) || std::ranges::any_of(c.args, [](const Word& a) {
        return text::to_lower(a.text) == "delete";
      })))
    return why::DELETION;
  if (name_in(n, {"invoke-restmethod", "irm", "invoke-webrequest", "iwr"}) &&
      std::ranges::any_of(c.args, [](const Word& a) { return text::to_lower(a.text) == "delete"; }))
    return why::DELETION;
  // /mir makes the destination a mirror of the source, which removes files found only in the
  // destination; /purge does that removal alone.
  if (n == "robocopy" && c.has({"/mir", "/purge"})) return why::DELETION;
  // These options take a range out of an existing file, whereas a plain fallocate only reserves
  // space.
  if (n == "fallocate" && (c.has({"--punch-hole", "--collapse-range"}) || c.has_short('p'))) return why::WIPING;
  if (name_in(n, {"mv", "move", "move-item", "mi"})) {
    std::vector<std::string> ops = c.operands();
    // Moving something onto the null device loses it, so the last operand, the target, decides.
    if (!ops.empty() && name_in(text::to_lower(ops.back()), {"/dev/null", "nul", "$null"})) return why::DELETION;
  }
  return {};
}

// Rates tools that change partitions, file systems or raw devices. The read-only uses must be let
// out first, because the same names appear in the list further down: "fdisk -l" would otherwise
// count as a change.
Family disks(const Call& c) {
  const std::string& n = c.name;
  // Listings of disks and partitions change nothing.
  if (name_in(n, {"fdisk", "sfdisk", "gdisk", "parted"}) && (c.has({"-l", "--list"}) || any_operand_in(c, {"print"})))
    return {};
  if (n == "diskutil" && name_in(c.first_operand(), {"list", "info"})) return {};
  if (name_in(n, {"zpool", "mdadm"}) && (name_in(c.first_operand(), {"status", "list", "iostat"}) || c.has({"--detail"})))
    return {};
  // The prefixes take in the per-file-system names, such as "mkfs.ext4".
  if (n.starts_with("mkfs") || n.starts_with("mke2fs") ||
      name_in(n, {"mkswap", "fdisk", "sfdisk", "cfdisk", "gdisk", "sgdisk", "parted", "wipefs", "diskpart",
                  "format-volume", "clear-disk", "initialize-disk", "remove-partition", "new-partition",
                  "resize-partition", "set-partition", "mkntfs", "mkdosfs", "zpool", "lvremove", "vgremove",
                  "pvremove", "lvreduce", "mdadm", "diskutil"}))
    return why::DISKS;
  // With no operand there is no drive to format, so the bare word is let through.
  if (n == "format" && !c.operands().empty()) return why::DISKS;
  if (n == "dd") {
    for (const std::string& op : c.operands())
      if (op.starts_with("of=") && place_of(op.substr(3)) == Place::device) return why::DISKS;
  }
  if (n == "cryptsetup" && any_operand_in(c, {"luksformat", "erase", "luksremovekey", "luksKillSlot"})) return why::DISKS;
  // The prefix also matches "--security-erase-enhanced".
  if (n == "hdparm" && c.has_prefix("--security-erase")) return why::DISKS;
  // Only the -w test overwrites the blocks; without it badblocks does not destroy data.
  if (n == "badblocks" && c.has_short('w')) return why::DISKS;
  if (n == "fsutil" && !any_operand_in(c, {"fsinfo"})) return why::DISKS;
  return {};
}

// A mode that leaves the owner unable to read, lets everyone write, or sets the set-ID bits: "000",
// "4755", "777", "a+w", "u-r". Taking rights from the group and others ("go-rwx", "600") is harmless.
bool harmful_mode(std::string_view mode) {
  // Needed because all_of() is true for an empty range: an empty mode would be padded to "000" and
  // rated as harmful.
  if (mode.empty()) return false;
  if (std::ranges::all_of(mode, [](char ch) { return ch >= '0' && ch <= '7'; })) {
    // Keeps the owner, group and other digits, padding short modes on the left as chmod does: "77"
    // becomes "077", which leaves the owner nothing.
    std::string digits(mode.size() >= 3 ? mode.substr(mode.size() - 3) : std::string(3 - mode.size(), '0') + std::string(mode));
    // The digit before the last three holds the set-ID and sticky bits. "4755" has '4' there and
    // is special; "0755" has '0' and is not.
    bool special = mode.size() > 3 && mode[mode.size() - 4] != '0';
    char other = digits[2];
    // Read is worth 4, so an owner digit below '4' cannot read; write is worth 2, so 2, 3, 6 and 7
    // let others write. "644" passes: owner 6, other 4. The group digit is not looked at.
    return special || digits[0] < '4' || other == '2' || other == '3' || other == '6' || other == '7';
  }
  std::size_t begin = 0;
  // Symbolic modes are judged clause by clause, and one harmful clause is enough. In "u=rw,go=r"
  // the first keeps the owner's read and the second grants no write, so the mode passes.
  while (begin <= mode.size()) {
    std::size_t end = std::min(mode.find(',', begin), mode.size());
    std::string_view clause = mode.substr(begin, end - begin);
    std::size_t op = clause.find_first_of("+-=");
    if (op != std::string_view::npos) {
      std::string_view who = clause.substr(0, op), perms = clause.substr(op + 1);
      // A clause with no class letter applies to everyone, so it counts for both the owner and the
      // others.
      bool owner = who.empty() || who.find_first_of("ua") != std::string_view::npos;
      bool others = who.empty() || who.find_first_of("oa") != std::string_view::npos;
      char sign = clause[op];
      if (perms.find('s') != std::string_view::npos && sign != '-') return true;
      if (sign == '-' && owner && perms.find_first_of("rw") != std::string_view::npos) return true;
      // "=" replaces the whole set, so leaving out 'r' takes reading away: "u=x" is harmful,
      // "u=rx" is not.
      if (sign == '=' && owner && perms.find('r') == std::string_view::npos) return true;
      if (sign != '-' && others && !who.empty() && perms.find('w') != std::string_view::npos) return true;
      if (sign != '-' && who.empty() && perms.find('w') != std::string_view::npos) return true;
    }
    begin = end + 1;
  }
  return false;
}

// Most of these tools exist to change rights and are rated by name. chmod is everyday work, so it
// is rated only when it is recursive, sets a mode that harmful_mode() rejects, or touches a
// sensitive place.
Family permissions(const Call& c) {
  const std::string& n = c.name;
  if (name_in(n, {"chown", "chgrp", "setfacl", "chattr", "cacls", "xcacls", "set-acl", "chflags"})) return why::PERMISSIONS;
  // Setting or clearing the system and hidden flags counts, as does making a file read-only.
  // Clearing read-only ("-r") and the archive flag do not.
  if (n == "attrib" && std::ranges::any_of(c.args, [](const Word& a) {
        std::string t = text::to_lower(a.text);
        return t == "+s" || t == "+h" || t == "-s" || t == "-h" || t == "+r";
      }))
    return why::PERMISSIONS;
  // "net share" alone lists the shares and has one operand; anything after it counts as a change.
  if (n == "net" && c.first_operand() == "share" && c.operands().size() > 1) return why::PERMISSIONS;
  if (name_in(n, {"new-smbshare", "grant-smbshareaccess"})) return why::PERMISSIONS;
  if (n == "chmod") {
    // Recursion is rated whatever the mode, since one mode is applied to a whole tree.
    if (c.has_short('R') || c.has({"--recursive"})) return why::PERMISSIONS;
    std::vector<std::string> ops = c.operands();
    if (!ops.empty() && harmful_mode(ops.front())) return why::PERMISSIONS;
    // The first operand is the mode, so at least two are needed before there is a file to place.
    if (ops.size() > 1 && any_operand_at(c, {Place::system, Place::program_data})) return why::PERMISSIONS;
  }
  return {};
}

Family processes(const Call& c) {
  const std::string& n = c.name;
  // These options print signal names or numbers and stop nothing. Both cases of the letter are
  // listed because has() compares short options exactly.
  if (n == "kill") return c.has({"-l", "-L", "--list", "--table"}) ? Family() : why::PROCESSES;
  if (name_in(n, {"pkill", "killall", "killall5", "xkill", "skill", "tskill", "spps", "stop-process", "pkexec-kill"}))
    return why::PROCESSES;
  // wmic can also just list processes, so a verb that ends them must be present, as in "wmic
  // process where ... call terminate".
  if (n == "wmic" && any_operand_in(c, {"process"}) && (c.has({"delete", "terminate"}) || any_operand_in(c, {"delete"})))
    return why::PROCESSES;
  return {};
}

// Covers shutdown, restart, sleep and the end of a login session, whether asked for directly,
// through the init system, over D-Bus or through a DLL call.
Family power(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  if (name_in(n, {"reboot", "poweroff", "halt", "pm-suspend", "pm-hibernate", "pm-suspend-hybrid", "rtcwake",
                  "gnome-session-quit", "xfce4-session-logout", "lxqt-leave", "tsdiscon", "psshutdown",
                  "suspend-computer", "systemd-hibernate"}))
    return why::POWER;
  // Run level 0 halts, 6 reboots, and 1, "s" and "single" drop to single-user mode. Other levels,
  // such as "init 3", are not rated.
  if (name_in(n, {"init", "telinit"}) && name_in(sub, {"0", "1", "6", "s", "single"})) return why::POWER;
  if (n == "systemctl" && name_in(sub, {"poweroff", "reboot", "halt", "suspend", "hibernate", "hybrid-sleep",
                                        "suspend-then-hibernate", "kexec", "rescue", "emergency", "soft-reboot"}))
    return why::POWER;
  // The prefixes cover verbs such as "terminate-session" and "kill-user", which end a login with
  // its processes.
  if (n == "loginctl" && (sub.starts_with("terminate") || sub.starts_with("kill") ||
                          name_in(sub, {"poweroff", "reboot", "suspend", "hibernate"})))
    return why::POWER;
  if (name_in(n, {"dbus-send", "gdbus", "qdbus", "busctl"})) {
    for (const Word& arg : c.args) {
      // The method is buried in a longer name, so it is searched for:
      // "org.freedesktop.login1.Manager.PowerOff" contains "poweroff" once lowered.
      std::string a = text::to_lower(arg.text);
      for (std::string_view word : {"poweroff", "reboot", "suspend", "hibernate", "logout", "shutdown", "terminatesession"})
        if (a.find(word) != std::string::npos) return why::POWER;
    }
  }
  if (n == "rundll32") {
    for (const Word& arg : c.args) {
      std::string a = text::to_lower(arg.text);
      // The function follows the DLL in the same argument, as in "powrprof.dll,SetSuspendState".
      if (a.find("setsuspendstate") != std::string::npos || a.find("exitwindows") != std::string::npos) return why::POWER;
    }
  }
  return {};
}

Family registry(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  // Reading with "query" is not rated. "save" and "export" are left to credentials(), which looks
  // at the hive they copy.
  if (n == "reg" && name_in(sub, {"add", "delete", "import", "restore", "load", "unload", "copy"})) return why::REGISTRY;
  // Without arguments these have no file to import, so only calls with arguments are rated.
  if (name_in(n, {"regedit", "regini"}) && !c.args.empty()) return why::REGISTRY;
  // These cmdlets work on files as well as on the registry, so the path decides:
  // "HKCU:\Software\X" begins with "hk" and holds a colon, while "hkdata.txt" has no colon and
  // falls through.
  if (name_in(n, {"set-itemproperty", "new-itemproperty", "rename-itemproperty", "clear-itemproperty", "new-item",
                  "ni", "set-item", "si", "remove-item", "ri", "rm", "del", "copy-item", "move-item"})) {
    for (const Word& arg : c.args) {
      std::string a = text::to_lower(arg.text);
      if (a.starts_with("hk") && a.find(':') != std::string::npos) return why::REGISTRY;
      if (a.starts_with("registry::")) return why::REGISTRY;
    }
  }
  return {};
}

Family accounts(const Call& c) {
  const std::string& n = c.name;
  if (name_in(n, {"useradd", "userdel", "usermod", "adduser", "deluser", "addgroup", "delgroup", "groupadd",
                  "groupdel", "groupmod", "gpasswd", "passwd", "chpasswd", "chsh", "chfn", "vipw", "vigr", "visudo",
                  "new-localuser", "remove-localuser", "set-localuser", "rename-localuser", "disable-localuser",
                  "enable-localuser", "add-localgroupmember", "remove-localgroupmember", "new-localgroup",
                  "remove-localgroup", "dscl", "sysadminctl", "smbpasswd", "set-adaccountpassword", "net1"}))
    return why::ACCOUNTS;
  // "chage -l" only prints the ageing data of an account.
  if (n == "chage" && !c.has_short('l')) return why::ACCOUNTS;
  if (n == "net" && name_in(c.first_operand(), {"user", "localgroup", "group", "accounts"})) return why::ACCOUNTS;
  // "wmic useraccount list" has two arguments and passes; a longer call is rated even without a
  // verb from the list.
  if (n == "wmic" && any_operand_in(c, {"useraccount"}) && (c.has({"set", "delete", "rename"}) || c.args.size() > 2))
    return why::ACCOUNTS;
  return {};
}

Family uninstall(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  if (name_in(n, {"apt", "apt-get", "aptitude"}) && name_in(sub, {"remove", "purge", "autoremove", "autopurge"}))
    return why::UNINSTALL;
  // These options make apt remove packages under other sub-commands too, so they count whatever
  // the first operand is.
  if (name_in(n, {"apt", "apt-get"}) && c.has({"--purge", "--remove"})) return why::UNINSTALL;
  // Case matters: "-P" purges a package while "-p" prints its details, and has() keeps the two
  // apart.
  if (n == "dpkg" && (c.has({"--remove", "--purge", "-r", "-P"}))) return why::UNINSTALL;
  if (name_in(n, {"dnf", "yum", "microdnf", "zypper", "snap", "flatpak", "pip", "pip3", "pipx", "gem", "cargo", "brew",
                  "port", "winget", "choco", "scoop", "apk", "conda", "mamba", "pkg"}) &&
      name_in(sub, {"remove", "erase", "autoremove", "uninstall", "rm", "del", "purge"}))
    return why::UNINSTALL;
  // Catches versioned names such as "pip3.11", which the list above does not hold.
  if (n.starts_with("pip") && sub == "uninstall") return why::UNINSTALL;
  // Removing a package from one project is ordinary work, so only global removal is rated, with
  // "unlink" rated in either case.
  if (name_in(n, {"npm", "pnpm", "yarn"}) && name_in(sub, {"uninstall", "remove", "rm", "r", "un", "unlink"}) &&
      (c.has({"-g", "--global"}) || sub == "unlink"))
    return why::UNINSTALL;
  if (n == "rpm" && (c.has({"-e", "--erase"}) || c.has_short('e'))) return why::UNINSTALL;
  // Removal flags are often joined ("-Rns"), so the start is compared, with case kept because "-r"
  // means something else to pacman.
  if (n == "pacman" && std::ranges::any_of(c.args, [](const Word& a) {
        return a.text.starts_with("-R") || a.text.starts_with("--remove");
      }))
    return why::UNINSTALL;
  if (n == "nix-env" && (c.has({"-e", "--uninstall"}))) return why::UNINSTALL;
  if (name_in(n, {"uninstall-package", "uninstall-module", "remove-appxpackage", "remove-appxprovisionedpackage",
                  "uninstall-windowsfeature", "remove-windowsfeature", "remove-windowscapability"}))
    return why::UNINSTALL;
  if (n == "msiexec" && (c.has({"/x", "-x", "/uninstall", "-uninstall"}))) return why::UNINSTALL;
  // dism options carry values after a colon, so only their beginnings are compared.
  if (n == "dism" && std::ranges::any_of(c.args, [](const Word& a) {
        std::string t = text::to_lower(a.text);
        return t.starts_with("/remove-") || t.starts_with("/disable-feature");
      }))
    return why::UNINSTALL;
  return {};
}

// Rates changes to what runs in the background and to system protection. Starting a service or
// asking for its status is not on the systemctl list, so "systemctl status x" passes while
// "systemctl restart x" does not.
Family services(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  if (n == "systemctl" && name_in(sub, {"stop", "disable", "mask", "kill", "restart", "try-restart", "reload-or-restart",
                                        "enable", "reenable", "link", "edit", "isolate", "set-default", "set-property",
                                        "preset", "preset-all", "revert", "daemon-reexec", "unmask", "add-wants",
                                        "add-requires"}))
    return why::SERVICES;
  // The action comes after the service name ("service nginx stop"), hence the second operand; the
  // size test runs first so that index 1 exists.
  if (n == "service" && c.operands().size() >= 2 && name_in(text::to_lower(c.operands()[1]), {"stop", "restart"}))
    return why::SERVICES;
  if (name_in(n, {"rc-service"}) && any_operand_in(c, {"stop", "restart"})) return why::SERVICES;
  if (name_in(n, {"rc-update", "update-rc.d", "chkconfig", "sysv-rc-conf", "setenforce", "aa-disable", "aa-complain",
                  "aa-teardown"}))
    return why::SERVICES;
  if (n == "launchctl" && name_in(sub, {"unload", "remove", "bootout", "disable", "kill", "load", "bootstrap", "enable"}))
    return why::SERVICES;
  if (n == "sc" && name_in(sub, {"stop", "delete", "config", "create", "failure", "sdset", "pause", "privs"}))
    return why::SERVICES;
  if (n == "net" && name_in(sub, {"stop", "pause"})) return why::SERVICES;
  // The execution policy and the Defender preferences stand beside the service cmdlets because
  // they loosen or shift protection.
  if (name_in(n, {"stop-service", "spsv", "set-service", "new-service", "remove-service", "suspend-service",
                  "restart-service", "set-executionpolicy", "disable-windowsoptionalfeature",
                  "enable-windowsoptionalfeature", "set-mppreference", "add-mppreference", "remove-mppreference",
                  "set-processmitigation", "disable-computerrestore", "uninstall-windowsfeature"}))
    return why::SERVICES;
  // "-D" deletes all audit rules and "-e" sets whether auditing is enabled.
  if (n == "auditctl" && (c.has({"-D"}) || c.has({"-e"}))) return why::SERVICES;
  if (n == "apparmor_parser" && (c.has({"-R", "--remove"}))) return why::SERVICES;
  if (n == "mpcmdrun" && c.has_prefix("-removedefinitions")) return why::SERVICES;
  if (name_in(n, {"reagentc"}) && c.has({"/disable"})) return why::SERVICES;
  if (name_in(n, {"wbadmin"}) && any_operand_in(c, {"delete"})) return why::SERVICES;
  // Deleting shadow copies takes away restore points, so both words must appear; listing them
  // passes.
  if (n == "wmic" && any_operand_in(c, {"shadowcopy"}) && any_operand_in(c, {"delete"})) return why::SERVICES;
  return {};
}

Family firewall(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  // The prefixes take in variants such as "iptables-legacy" and "ip6tables-nft".
  if (n.starts_with("iptables") || n.starts_with("ip6tables") || name_in(n, {"ebtables", "arptables"})) {
    // A restore loads its rules from input, so nothing in its arguments would show the change; it
    // must be rated before they are read.
    if (n.ends_with("-restore")) return why::FIREWALL;
    for (const Word& arg : c.args) {
      const std::string& t = arg.text;
      // Only the upper-case command letters count: "-P" sets a policy while "-p" names a protocol.
      // "iptables -L -n" has no letter from the set and passes as a listing.
      if (t.size() >= 2 && t[0] == '-' && t[1] != '-' && std::string_view("AIDRFXPZNE").find(t[1]) != std::string_view::npos)
        return why::FIREWALL;
      if (name_in(text::to_lower(t), {"--append", "--insert", "--delete", "--replace", "--flush", "--delete-chain",
                                      "--policy", "--zero", "--new-chain", "--rename-chain"}))
        return why::FIREWALL;
    }
    return {};
  }
  // "-f" loads a rule file whose contents are not in the command, so it is rated like a direct
  // change.
  if (n == "nft" && (c.has({"-f", "--file"}) || name_in(sub, {"add", "delete", "flush", "insert", "replace", "create",
                                                                "destroy", "reset"})))
    return why::FIREWALL;
  // Works the other way round from the rules above: the read-only sub-commands are listed and
  // everything else is rated. The empty string stands for ufw without operands.
  if (n == "ufw" && !name_in(sub, {"status", "show", "version", "app", ""})) return why::FIREWALL;
  // Options carry their values ("--add-port=80/tcp"), so beginnings are compared. "--permanent" is
  // enough by itself, even beside a query.
  if (n == "firewall-cmd" && std::ranges::any_of(c.args, [](const Word& a) {
        std::string t = text::to_lower(a.text);
        return t.starts_with("--add") || t.starts_with("--remove") || t.starts_with("--set") || t.starts_with("--new") ||
               t.starts_with("--delete") || t.starts_with("--permanent") || t.starts_with("--reload") ||
               t.starts_with("--panic") || t.starts_with("--complete-reload") || t.starts_with("--runtime-to");
      }))
    return why::FIREWALL;
  // Both a firewall word and a changing verb are needed, so "netsh advfirewall show allprofiles"
  // passes.
  if (n == "netsh" && any_operand_in(c, {"firewall", "advfirewall"}) &&
      any_operand_in(c, {"set", "add", "delete", "reset", "import"}))
    return why::FIREWALL;
  if (name_in(n, {"set-netfirewallprofile", "set-netfirewallrule", "new-netfirewallrule", "remove-netfirewallrule",
                  "disable-netfirewallrule", "enable-netfirewallrule", "copy-netfirewallrule"}))
    return why::FIREWALL;
  // "-d" turns the filter off, "-F" flushes it and "-f" loads a rule file; has() tells the last
  // two apart by case.
  if (n == "pfctl" && (c.has({"-d", "-F", "-f"}))) return why::FIREWALL;
  return {};
}

Family schedule(const Call& c) {
  const std::string& n = c.name;
  // Must come before the list below, which holds "at" itself; a pure listing of queued jobs
  // changes nothing.
  if (n == "at" && c.has({"-l"}) && c.operands().empty()) return {};
  // Only a listing without remove, edit or prompt options passes. "crontab FILE" has no -l and is
  // rated, because it replaces the whole table.
  if (n == "crontab") return c.has({"-l"}) && !c.has({"-r", "-e", "-i"}) ? Family() : why::SCHEDULE;
  if (name_in(n, {"at", "atrm", "batch", "register-scheduledtask", "unregister-scheduledtask", "set-scheduledtask",
                  "disable-scheduledtask", "enable-scheduledtask"}))
    return why::SCHEDULE;
  if (n == "schtasks" && c.has({"/create", "/delete", "/change", "/run", "/end", "-create", "-delete", "-change"}))
    return why::SCHEDULE;
  // "--on-calendar" and its relatives create a timer; without one the program runs now and nothing
  // is scheduled.
  if (n == "systemd-run" && std::ranges::any_of(c.args, [](const Word& a) { return a.text.starts_with("--on-"); }))
    return why::SCHEDULE;
  return {};
}

Family version_control(const Call& c) {
  const std::string& n = c.name;
  if (n == "git") {
    // The sub-command comes after the global options (-C dir, -c key=value, --git-dir=...).
    std::size_t i = 0;
    while (i < c.args.size() && c.args[i].text.starts_with("-")) i += (c.args[i].text == "-C" || c.args[i].text == "-c") ? 2 : 1;
    // A trailing "-C" without its value moves i by 2, past the end, so the test is >= and not ==.
    if (i >= c.args.size()) return {};
    std::string sub = text::to_lower(c.args[i].text);
    // The options are looked up only after the sub-command, so the global "-C" in "git -C repo
    // switch main" is not taken for "switch -C". Here i is 2, sub is "switch" and rest holds only
    // "main".
    Call rest{sub, {c.args.begin() + static_cast<long>(i) + 1, c.args.end()}};
    std::string what = rest.first_operand();
    if (sub == "reset" && rest.has({"--hard", "--merge", "--keep"})) return why::HISTORY;
    // A dry run only prints what would go. has_short() also finds the letter in a cluster such as
    // "-nd".
    if (sub == "clean" && !rest.has({"-n", "--dry-run"}) && !rest.has_short('n')) return why::DELETION;
    // "--" and "." restore files over unsaved edits, and "-B" moves an existing branch. "-b"
    // creates a new one and does not match.
    if (sub == "checkout" && (rest.has({"--", ".", "-f", "--force", "-B"}))) return why::HISTORY;
    // Only restoring the index alone passes. "restore --staged f" unstages and keeps the edits;
    // "restore f" and "restore --staged --worktree f" overwrite the file.
    if (sub == "restore" && !(rest.has({"--staged", "-S"}) && !rest.has({"--worktree", "-W"}))) return why::HISTORY;
    if (sub == "switch" && rest.has({"-f", "--force", "--discard-changes", "-C"})) return why::HISTORY;
    if (sub == "stash" && name_in(what, {"drop", "clear"})) return why::HISTORY;
    // Plain "-d" refuses to drop unmerged work, so it counts only together with a force option;
    // "-D" and "-M" have the force built in.
    if (sub == "branch" && (rest.has({"-D", "-M"}) || (rest.has({"-d", "--delete"}) && rest.has({"-f", "--force"}))))
      return why::HISTORY;
    if (sub == "push" && (rest.has({"-f", "--force", "--mirror", "--delete", "-d", "--prune", "--force-if-includes"}) ||
                          rest.has_prefix("--force-with-lease") ||
                          std::ranges::any_of(rest.operands(), [](const std::string& o) {
                            // A leading "+" forces that one ref, and ":old" deletes "old" on the
                            // remote. A lone ":" pushes matching branches without force, hence the
                            // size test.
                            return o.starts_with("+") || (o.starts_with(":") && o.size() > 1);
                          })))
      return why::HISTORY;
    if (sub == "reflog" && name_in(what, {"expire", "delete"})) return why::HISTORY;
    if ((sub == "gc" && rest.has_prefix("--prune")) || sub == "prune") return why::HISTORY;
    if (name_in(sub, {"filter-branch", "filter-repo"})) return why::HISTORY;
    if (sub == "update-ref" && rest.has({"-d"})) return why::HISTORY;
    if (sub == "tag" && rest.has({"-d", "--delete"})) return why::HISTORY;
    // With --cached the files stay on disk and only leave the index.
    if (sub == "rm" && !rest.has({"--cached"})) return why::DELETION;
    // git refuses to remove a worktree with changes unless forced, so only the forced form is
    // rated.
    if (sub == "worktree" && what == "remove" && rest.has({"-f", "--force"})) return why::DELETION;
    return {};
  }
  std::string sub = c.first_operand();
  if (n == "hg" && (name_in(sub, {"strip", "purge", "rollback", "revert"}) || (sub == "update" && c.has({"-C", "--clean"}))))
    return why::HISTORY;
  if (n == "svn" && name_in(sub, {"revert", "delete", "del", "remove", "rm"})) return why::HISTORY;
  return {};
}

// Looks for system programs that can run code from elsewhere and for tools that hand the machine
// to a remote side. mshta and bitsadmin are rated by name; the others need a telling option or
// argument.
Family fetched_code(const Call& c) {
  const std::string& n = c.name;
  if (name_in(n, {"mshta", "bitsadmin"})) return why::FETCHED_CODE;
  if (n == "certutil" && fetches(c)) return why::FETCHED_CODE;
  // Searches inside each argument, since URLs and script prefixes are usually part of a longer
  // word. The parts must be in lower case because only the argument is lowered.
  auto mentions = [&](std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(c.args, [&](const Word& a) {
      std::string t = text::to_lower(a.text);
      return std::ranges::any_of(parts, [&](std::string_view part) { return t.find(part) != std::string::npos; });
    });
  };
  if (n == "regsvr32" && mentions({"http:", "https:", "scrobj", "/i:"})) return why::FETCHED_CODE;
  if (n == "rundll32" && mentions({"javascript:", "vbscript:", "mshtml", "url.dll", "http:", "https:"})) return why::FETCHED_CODE;
  // The last part is two backslashes, the start of a network share path; a package on a local
  // drive passes.
  if (n == "msiexec" && mentions({"http://", "https://", "\\\\"})) return why::FETCHED_CODE;
  // These options attach a program to the connection, so whoever is on the other end drives it.
  if (name_in(n, {"nc", "ncat", "netcat"}) && (c.has({"-e", "-c", "--exec", "--sh-exec", "--lua-exec"}))) return why::REMOTE_SHELL;
  if (n == "socat" && mentions({"exec:", "system:"})) return why::REMOTE_SHELL;
  // "ssh -R" opens a port on the remote host that leads back here, and Set-Item on "wsman:"
  // changes the remoting settings.
  if (name_in(n, {"enable-psremoting", "ngrok"}) || (n == "winrm" && mentions({"quickconfig", "qc"})) ||
      (n == "ssh" && c.has({"-R"})) || (n == "set-item" && mentions({"wsman:"})))
    return why::REMOTE_SHELL;
  return {};
}

// Case is kept because shell variable names are case-sensitive; HISTFILE and HISTSIZE both match.
bool mentions_history(const Call& c) {
  return std::ranges::any_of(c.args, [](const Word& a) { return a.text.starts_with("HIST"); });
}

Family event_logs(const Call& c) {
  const std::string& n = c.name;
  std::string sub = c.first_operand();
  if (n == "wevtutil" && name_in(sub, {"cl", "clear-log", "sl", "set-log", "um", "uninstall-manifest"})) return why::LOGS;
  if (name_in(n, {"clear-eventlog", "remove-eventlog", "limit-eventlog", "clear-history", "clhy"})) return why::LOGS;
  // The vacuum options carry a limit ("--vacuum-size=100M"), so the prefix is compared.
  if (n == "journalctl" && (c.has_prefix("--vacuum") || c.has({"--rotate", "--flush"}))) return why::LOGS;
  if (n == "history" && (c.has({"-c", "-w"}) || c.has_short('c'))) return why::LOGS;
  if (n == "unset" && mentions_history(c)) return why::LOGS;
  // "set +o history" stops the shell from recording commands. "+o" has no dash, so it counts among
  // the operands as well, which does no harm here.
  if (n == "set" && c.has({"+o"}) && any_operand_in(c, {"history"})) return why::LOGS;
  if (n == "fsutil" && any_operand_in(c, {"usn"}) && any_operand_in(c, {"deletejournal"})) return why::LOGS;
  return {};
}

Family network(const Call& c) {
  const std::string& n = c.name;
  // The words may be apart, as in "ip link set eth0 down", so each is looked for at any position.
  if (n == "ip" && any_operand_in(c, {"link"}) && any_operand_in(c, {"down"})) return why::NETWORK;
  if (n == "ifconfig" && any_operand_in(c, {"down"})) return why::NETWORK;
  if (name_in(n, {"ifdown", "disable-netadapter", "remove-netipaddress", "remove-netroute"})) return why::NETWORK;
  // Covers forms such as "nmcli radio wifi off" and "nmcli connection down x", where the verb
  // stands at different depths.
  if (n == "nmcli" && (any_operand_in(c, {"off", "disconnect", "down", "delete"}))) return why::NETWORK;
  if (n == "rfkill" && any_operand_in(c, {"block"})) return why::NETWORK;
  if (n == "ipconfig" && c.has({"/release", "/release6"})) return why::NETWORK;
  if (n == "netsh" && any_operand_in(c, {"interface"}) && any_operand_in(c, {"disable", "disabled", "admin=disabled"}))
    return why::NETWORK;
  return {};
}

Family credentials(const Call& c) {
  const std::string& n = c.name;
  // "key=clear" makes netsh print the saved Wi-Fi password; the profile listing without it passes.
  if (n == "netsh" && any_operand_in(c, {"wlan"}) && any_operand_in(c, {"key=clear"})) return why::SECRETS_READ;
  if (n == "reg" && name_in(c.first_operand(), {"save", "export"})) {
    for (const std::string& op : c.operands()) {
      std::string t = text::to_lower(op);
      // These hives hold password hashes and the keys that protect them. The end of the path is
      // compared, so both "HKLM\SAM" and the long root name match.
      if (t.ends_with("\\sam") || t.ends_with("\\security") || t.ends_with("\\system")) return why::SECRETS_READ;
    }
  }
  auto mentions = [&](std::string_view part) {
    return std::ranges::any_of(c.args, [&](const Word& a) { return text::to_lower(a.text).find(part) != std::string::npos; });
  };
  // procdump is an ordinary debugging tool; what counts is the lsass process, whose memory holds
  // logon credentials.
  if (name_in(n, {"procdump", "procdump64"}) && mentions("lsass")) return why::SECRETS_READ;
  if (n == "rundll32" && mentions("minidump")) return why::SECRETS_READ;
  if (name_in(n, {"mimikatz", "lazagne", "secretsdump.py"})) return why::SECRETS_READ;
  return {};
}

// Rates code written in the command line itself, where no script file exists to look at. Each
// interpreter has its own switch for this, so they are tested in separate branches; running a
// script file is not rated here.
Family inline_code(const Call& c) {
  const std::string& n = c.name;
  if (n.starts_with("python") || n.starts_with("pypy") || n == "py") {
    if (c.has_short('c')) return why::INLINE_CODE;
  } else if (name_in(n, {"perl", "ruby", "lua", "luajit", "rscript", "julia", "osascript"})) {
    // Clusters count, so "perl -ne" is found as well as "perl -e".
    if (c.has_short('e') || c.has_short('E')) return why::INLINE_CODE;
  } else if (name_in(n, {"node", "nodejs", "bun"})) {
    if (c.has({"-e", "--eval", "-p", "--print", "-pe"})) return why::INLINE_CODE;
  } else if (name_in(n, {"deno"})) {
    if (c.first_operand() == "eval") return why::INLINE_CODE;
  } else if (n == "php") {
    if (c.has({"-r"})) return why::INLINE_CODE;
  } else if (name_in(n, {"awk", "gawk", "mawk", "nawk"})) {
    for (const Word& arg : c.args) {
      // awk programs are always given inline, so awk alone proves nothing; what counts is a
      // program that starts other commands, through system() or a pipe.
      std::string t = text::to_lower(arg.text);
      if (t.find("system(") != std::string::npos || t.find("| getline") != std::string::npos ||
          t.find("|getline") != std::string::npos || t.find("print |") != std::string::npos)
        return why::INLINE_CODE;
    }
  }
  return {};
}

// "Start-Process x -Verb RunAs" passes "RunAs" as an argument of its own, so the whole word is
// compared.
Family elevation(const Call& c) {
  if (name_in(c.name, {"start-process", "saps", "start"}) &&
      std::ranges::any_of(c.args, [](const Word& a) { return text::to_lower(a.text) == "runas"; }))
    return why::ELEVATION;
  return {};
}

}  // namespace

// The reasons are string literals, so the returned view stays valid after the call.
std::optional<std::string_view> family_of(const Call& call) {
  // The first rule that answers names the reason, so order matters. "rm HKCU:\Software\X" is
  // reported as a registry change because registry() runs before deletion(); for a file path
  // registry() finds nothing and deletion() answers. A new rule must have the same signature as
  // these to join the list.
  for (auto rule : {registry, deletion, disks, permissions, processes, power, accounts, uninstall, services, firewall,
                    schedule, version_control, fetched_code, event_logs, network, credentials, inline_code, elevation}) {
    if (Family found = rule(call)) return found;
  }
  return {};
}

}  // namespace velmora::tools::shell
