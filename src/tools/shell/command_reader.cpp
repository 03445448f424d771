/*
 * Splits shell text in one of three dialects (POSIX, PowerShell or cmd) into commands with their
 * words, redirects and pipeline numbers. One cursor, i_, moves through the text: step() looks at
 * the character under it and either handles it or hands over to a reader for quotes, variables,
 * redirects or brackets. Characters gather in word_, end_word() moves that into cmd_ as an
 * argument or a redirect target, and end_command() moves cmd_ into the result. Text inside
 * substitutions is also collected, unparsed, beside the commands. Here-document bodies are filled
 * in after the newline that stored their command.
 */
#include "tools/shell/command_reader.hpp"

#include <cctype>
#include <utility>

namespace velmora::tools::shell {
namespace {

// Newline is left out on purpose: it ends a command, while these only end a word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Reader {
 public:
  Reader(std::string_view text, Dialect dialect) : s_(text), d_(dialect) {}

  // Good for one call, since the result is moved out. The last end_command() stores a command that
  // has no newline after it.
  ReadText read() {
    while (i_ < s_.size()) step();
    end_command(false);
    return std::move(out_);
  }

 private:
  struct PendingHeredoc {
    // Indexes rather than pointers: the command is still being built when the operator is read,
    // and moves into out_.commands before its body is reached.
    std::size_t command, redirect;
    std::string delimiter;
    bool strip_tabs;
  };

  std::string_view s_;
  Dialect d_;
  std::size_t i_ = 0;
  ReadText out_;
  Command cmd_;
  Word word_;
  bool in_word_ = false;
  // Both count within the current word and decide whole_quoted: "a b" gives 1 and 0, while x"a b"
  // gives 1 and 1.
  int quote_spans_ = 0, plain_chars_ = 0;
  int pipeline_ = 0;
  // What the last separator said about the command that follows it; end_command() copies both into
  // that command.
  bool next_piped_ = false, next_called_ = false;
  std::string redirect_op_;  // an operator waiting for its target
  std::vector<PendingHeredoc> heredocs_;

  // Gives '\0' past the end, so lookahead needs no bounds check of its own.
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool posix() const { return d_ == Dialect::posix; }
  bool powershell() const { return d_ == Dialect::powershell; }
  bool cmd() const { return d_ == Dialect::cmd; }

  // Does nothing inside an open word, so joined pieces such as a"b"$c build up one word.
  void start_word() {
    if (!in_word_) {
      in_word_ = true;
      word_ = Word{};
      quote_spans_ = plain_chars_ = 0;
    }
  }
  void plain(char c) {
    start_word();
    word_.text += c;
    ++plain_chars_;
  }

  void end_word() {
    if (!in_word_) return;
    in_word_ = false;
    // Two spans side by side, as in 'a''b' in POSIX text, do not count as whole quoted, nor does a
    // word with an escape outside quotes.
    word_.whole_quoted = quote_spans_ == 1 && plain_chars_ == 0 && !word_.escaped;
    if (redirect_op_.empty()) {
      cmd_.words.push_back(std::move(word_));
      return;
    }
    // The word here is the delimiter, not a file. Both indexes are taken before the pushes, so
    // they name the slots that the redirect and its command are about to fill.
    if (redirect_op_ == "<<" || redirect_op_ == "<<-") {
      heredocs_.push_back({out_.commands.size(), cmd_.redirects.size(), word_.text, redirect_op_ == "<<-"});
      cmd_.redirects.push_back({"<<", Word{}});
    } else {
      cmd_.redirects.push_back({redirect_op_, std::move(word_)});
    }
    redirect_op_.clear();
  }

  // Empty commands are dropped, so doubled separators do no harm, but next_called_ then stays set
  // for the next command that is stored.
  void end_command(bool piped_next) {
    end_word();
    redirect_op_.clear();
    if (!cmd_.words.empty() || !cmd_.redirects.empty()) {
      cmd_.pipeline = pipeline_;
      cmd_.piped_in = next_piped_;
      cmd_.called = next_called_;
      out_.commands.push_back(std::move(cmd_));
      next_called_ = false;
    }
    cmd_ = Command{};
    next_piped_ = piped_next;
    // A pipe keeps the number, other separators raise it: in "a | b || c", a and b get 0 and c
    // gets 1.
    if (!piped_next) ++pipeline_;
  }

  // The text up to the bracket that closes the one just passed, quotes respected; i_ ends after it.
  std::string balanced(char open, char close) {
    std::size_t begin = i_;
    // Starts at 1 because the caller has already passed the opening bracket. For "a (b) c)" it
    // goes to 2, back to 1, and reaches 0 at the last bracket.
    int depth = 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\'' && !cmd()) {
        std::size_t end = s_.find('\'', i_ + 1);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        continue;
      }
      if (c == '"') {
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') i_ += (s_[i_] == escape_char() && i_ + 1 < s_.size()) ? 2 : 1;
        ++i_;
        continue;
      }
      if (c == escape_char()) {
        i_ += 2;
        continue;
      }
      if (c == open) ++depth;
      if (c == close && --depth == 0) {
        std::string inside(s_.substr(begin, i_ - begin));
        ++i_;
        return inside;
      }
      ++i_;
    }
    // An escape or an unclosed quote at the very end can push i_ past the text; later substr calls
    // need it back in range. With no closing bracket, all the rest is returned.
    i_ = std::min(i_, s_.size());
    return std::string(s_.substr(begin));
  }

  char escape_char() const { return posix() ? '\\' : powershell() ? '`' : '^'; }

  // The text is used twice: with its delimiters as part of the word, and bare in
  // out_.substitutions.
  void substitution(std::string text, std::string_view written_open, char close) {
    start_word();
    word_.expands = true;
    word_.text += written_open;
    word_.text += text;
    word_.text += close;
    ++plain_chars_;
    out_.substitutions.push_back(std::move(text));
  }

  // $... in POSIX and PowerShell text, quoted or not.
  void dollar() {
    char next = at(1);
    if (next == '(') {
      i_ += 2;
      substitution(balanced('(', ')'), "$(", ')');
    } else if (next == '{') {
      i_ += 2;
      std::size_t end = s_.find('}', i_);
      start_word();
      word_.expands = true;
      word_.text += "${" + std::string(s_.substr(i_, end == std::string_view::npos ? end : end - i_)) + "}";
      ++plain_chars_;
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
    } else if (is_name_char(next) || (posix() && std::string_view("?@#*!$-").find(next) != std::string_view::npos)) {
      start_word();
      word_.expands = true;
      word_.text += '$';
      ++i_;
      // A special parameter such as $? is one character long, while a name runs on as far as it
      // can.
      if (!is_name_char(s_[i_])) {
        word_.text += s_[i_++];
      } else {
        // PowerShell's scope or drive prefix stays with the name, so $env:PATH is one variable; a
        // colon with no name character after it ends the variable.
        while (i_ < s_.size() && (is_name_char(s_[i_]) || (powershell() && s_[i_] == ':' && is_name_char(at(1)))))
          word_.text += s_[i_++];
      }
      ++plain_chars_;
    } else {
      // A dollar sign that starts no variable is ordinary text.
      plain('$');
      ++i_;
    }
  }

  // %NAME%, %%i and !NAME! of cmd.
  bool cmd_variable() {
    char c = s_[i_];
    std::size_t end = s_.find(c, i_ + 1);
    bool named = end != std::string_view::npos && end > i_ + 1 && end - i_ < 64 &&
                 s_.substr(i_ + 1, end - i_ - 1).find_first_of(" \t\n\"") == std::string_view::npos;
    bool loop_variable = c == '%' && (std::isalpha(static_cast<unsigned char>(at(1))) ||
                                      (at(1) == '%' && std::isalpha(static_cast<unsigned char>(at(2)))));
    if (!named && !loop_variable) return false;
    // %PATH% is named and ends after its second percent sign. In %%i the next percent sign follows
    // at once, so there is no name, and three characters are taken; %i takes two.
    std::size_t stop = named ? end + 1 : i_ + (at(1) == '%' ? 3 : 2);
    start_word();
    word_.expands = true;
    word_.text += s_.substr(i_, stop - i_);
    ++plain_chars_;
    i_ = stop;
    return true;
  }

  void single_quoted() {
    start_word();
    word_.quoted = true;
    ++quote_spans_;
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '\'') {
        // A doubled quote stands for one in PowerShell: 'it''s' reads as it's. Elsewhere the first
        // of the two closes the span.
        if (powershell() && at(1) == '\'') {
          word_.text += '\'';
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      word_.text += s_[i_++];
    }
  }

  void double_quoted() {
    start_word();
    word_.quoted = true;
    ++quote_spans_;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        if (powershell() && at(1) == '"') {
          word_.text += '"';
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      // The newline is left unread so that step() still ends the command with it.
      if (cmd() && c == '\n') return;  // cmd ends a quote at the line's end
      // A backslash before other characters stays in the text: "\d" keeps both. Before a newline,
      // both vanish and the lines join.
      if (posix() && c == '\\' && std::string_view("$`\"\\\n").find(at(1)) != std::string_view::npos) {
        if (at(1) != '\n') word_.text += at(1);
        i_ += 2;
        continue;
      }
      if (powershell() && c == '`' && i_ + 1 < s_.size()) {
        word_.text += at(1);
        i_ += 2;
        continue;
      }
      if (!cmd() && c == '$') {
        dollar();
        // Every branch of dollar() counts a plain character. Taking it back here keeps "$x" whole
        // quoted, since the variable lies inside the quotes.
        --plain_chars_;
        continue;
      }
      if (posix() && c == '`') {
        ++i_;
        std::size_t end = s_.find('`', i_);
        std::string inside(s_.substr(i_, end == std::string_view::npos ? end : end - i_));
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        substitution(std::move(inside), "`", '`');
        --plain_chars_;
        continue;
      }
      if (cmd() && (c == '%' || c == '!') && cmd_variable()) {
        --plain_chars_;
        continue;
      }
      word_.text += c;
      ++i_;
    }
  }

  // @"..."@ and @'...'@: the body runs to a line that begins with the closing pair.
  void here_string() {
    char quote = at(1);
    // step() has checked that a newline follows the opening pair, so this find succeeds.
    std::size_t body = s_.find('\n', i_) + 1;
    std::string closing = std::string("\n") + quote + "@";
    std::size_t end = s_.find(closing, body);
    start_word();
    word_.quoted = true;
    ++quote_spans_;
    word_.text += s_.substr(body, end == std::string_view::npos ? end : end - body);
    if (quote == '"' && word_.text.find('$') != std::string::npos) word_.expands = true;
    i_ = end == std::string_view::npos ? s_.size() : end + closing.size();
  }

  void redirect() {
    // A file descriptor number just before the operator belongs to it.
    if (in_word_ && !word_.quoted && !word_.text.empty() &&
        word_.text.find_first_not_of("0123456789*") == std::string::npos) {
      in_word_ = false;
    }
    end_word();
    char c = s_[i_];
    // Process substitution, <(...) or >(...), becomes a word of its own and not a redirect.
    if (posix() && (c == '<' || c == '>') && at(1) == '(') {
      i_ += 2;
      std::string inside = balanced('(', ')');
      substitution(inside, std::string(1, c) + "(", ')');
      word_.process_substitution = true;
      end_word();
      return;
    }
    std::string op(1, c);
    ++i_;
    if (c == '<' && at(0) == '<') {
      op = "<<";
      ++i_;
      if (at(0) == '<') {
        op = "<<<";
        ++i_;
      } else if (at(0) == '-') {
        op = "<<-";
        ++i_;
      }
    } else if (c == '>' && (at(0) == '>')) {
      op = ">>";
      ++i_;
    } else if (c == '>' && (at(0) == '|')) {
      // The forced form >| is recorded as a plain >.
      ++i_;
    }
    if (at(0) == '&') {  // 2>&1: a copy of another descriptor, no file
      ++i_;
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-')) ++i_;
      return;
    }
    // PowerShell has no here-documents, so no body must be awaited there.
    if (!cmd() && (op == "<<" || op == "<<-") && !posix()) op = "<";
    // The next end_word() takes its word as the target, even with blanks between operator and
    // name.
    redirect_op_ = op;
  }

  void read_heredoc_bodies() {
    // Bodies follow in the order of their operators: after "cat <<A <<B" the lines up to A come
    // first, then those up to B.
    for (const PendingHeredoc& pending : heredocs_) {
      std::string body;
      while (i_ < s_.size()) {
        std::size_t end = s_.find('\n', i_);
        std::string_view line = s_.substr(i_, end == std::string_view::npos ? end : end - i_);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        // On a line of nothing but tabs the search gives npos, and the min limits the cut to the
        // line's length.
        if (pending.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        std::string_view bare = line;
        // The carriage return is ignored just for the comparison, so CRLF text finds its delimiter
        // while body lines keep theirs.
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (bare == pending.delimiter) break;
        body += line;
        body += '\n';
      }
      if (pending.command < out_.commands.size()) {
        out_.commands[pending.command].redirects[pending.redirect].target.text = std::move(body);
      }
    }
    heredocs_.clear();
  }

  // Each call moves i_ forward by at least one character, or the loop in read() would not end. The
  // order of the tests matters: comments come before redirects, and plain text is what is left.
  void step() {
    char c = s_[i_];
    if (c == '#' && !in_word_ && !cmd()) {
      if (powershell() && at(1) == '>') {
        ++i_;
        return;
      }
      // Stops at the newline, not after it, so the command before the comment still ends.
      i_ = std::min(s_.find('\n', i_), s_.size());
      return;
    }
    if (powershell() && c == '<' && at(1) == '#') {
      std::size_t end = s_.find("#>", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
      return;
    }
    if (is_blank(c)) {
      end_word();
      ++i_;
      return;
    }
    if (c == '\n') {
      ++i_;
      // This must come before the bodies are read, as they are written into the command that it
      // stores.
      end_command(false);
      if (!heredocs_.empty()) read_heredoc_bodies();
      return;
    }
    if (c == ';' && !cmd()) {
      ++i_;
      end_command(false);
      return;
    }
    if (c == '|') {
      bool both = at(1) == '|';
      // |& also pipes and is treated like |, whereas || starts a new pipeline.
      i_ += both ? 2 : (at(1) == '&' ? 2 : 1);
      end_command(!both);
      return;
    }
    if (c == '&') {
      if (posix() && at(1) == '>') {
        end_word();
        i_ += at(2) == '>' ? 3 : 2;
        // Both &> and &>> are recorded as >, with the next word as target.
        redirect_op_ = ">";
        return;
      }
      bool both = at(1) == '&';
      i_ += both ? 2 : 1;
      end_command(false);
      if (powershell() && !both) {
        // Set after end_command() so that it marks the command after the call operator, not the
        // one before.
        next_called_ = true;
        std::size_t next = s_.find_first_not_of(" \t", i_);
        if (next != std::string_view::npos && (s_[next] == '(' || s_[next] == '$')) out_.computed_call = true;
      }
      return;
    }
    if (c == '(' || c == ')') {
      // The @ of @( or @{ belongs to the bracket and would otherwise be stored as a word.
      if (powershell() && c == '(' && in_word_ && word_.text == "@") in_word_ = false;
      if (powershell() && c == '(' && in_word_ && word_.text == "." && cmd_.words.empty()) out_.computed_call = true;
      ++i_;
      end_command(false);
      return;
    }
    if ((c == '{' || c == '}') && !cmd()) {
      char next = at(1);
      // Outside PowerShell a brace groups commands when it stands by itself, so {a,b} and x{1}
      // stay words.
      bool alone = !in_word_ && (next == '\0' || is_blank(next) || next == '\n' || next == ';');
      if (powershell() || alone || (c == '}' && !in_word_)) {
        if (powershell() && c == '{' && in_word_ && word_.text == "@") in_word_ = false;
        ++i_;
        end_command(false);
        return;
      }
    }
    if (c == '<' || c == '>') {
      redirect();
      return;
    }
    if (c == escape_char()) {
      if (at(1) == '\n' || (at(1) == '\r' && at(2) == '\n')) {
        // The word stays open across the joined lines: "ab", an escaped newline and "cd" give
        // abcd.
        i_ += at(1) == '\n' ? 2 : 3;
        return;
      }
      // An escape character at the very end has nothing to escape and falls through to plain text.
      if (i_ + 1 < s_.size()) {
        start_word();
        word_.escaped = true;
        word_.text += at(1);
        ++plain_chars_;
        i_ += 2;
        return;
      }
    }
    if (c == '\'' && !cmd()) return single_quoted();
    if (c == '"') return double_quoted();
    if (powershell() && c == '@' && !in_word_ && (at(1) == '"' || at(1) == '\'') &&
        (at(2) == '\n' || (at(2) == '\r' && at(3) == '\n'))) {
      return here_string();
    }
    if (c == '$' && !cmd()) return dollar();
    if (posix() && c == '`') {
      ++i_;
      std::size_t end = s_.find('`', i_);
      std::string inside(s_.substr(i_, end == std::string_view::npos ? end : end - i_));
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
      return substitution(std::move(inside), "`", '`');
    }
    if (cmd() && (c == '%' || c == '!') && cmd_variable()) return;
    if (cmd() && c == '@' && !in_word_ && cmd_.words.empty()) {
      ++i_;  // @command: the command without its echo
      return;
    }
    plain(c);
    ++i_;
  }
};

}  // namespace

// The reader views the text without copying it, so the text must stay alive during the call.
ReadText read_commands(std::string_view text, Dialect dialect) { return Reader(text, dialect).read(); }

}  // namespace velmora::tools::shell
