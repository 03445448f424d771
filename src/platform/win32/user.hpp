#pragma once
// Who a process runs as: the user SID of its token.
#include <windows.h>

#include <string>
#include <vector>

namespace velmora::platform::win32 {

// The SID of the user that `process` runs as (the handle needs PROCESS_QUERY_LIMITED_INFORMATION); empty
// when the token cannot be read, as for another user's process.
std::vector<BYTE> process_user(HANDLE process);

// The SID in its text form ("S-1-5-21-..."); empty for an empty or unreadable SID.
std::wstring sid_text(const std::vector<BYTE>& sid);

}  // namespace velmora::platform::win32
