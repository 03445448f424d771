#include "platform/code_signature.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <stdexcept>

#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace {

// No window: the check runs in the background and must never ask the user.
const HWND NO_USER = static_cast<HWND>(INVALID_HANDLE_VALUE);

// The system's refusal in words where it is a common one, always with its code.
std::string refusal_text(LONG status) {
  const char* reason = nullptr;
  switch (status) {
    case TRUST_E_SUBJECT_FORM_UNKNOWN: reason = "файл не является программой Windows"; break;
    case TRUST_E_NOSIGNATURE: reason = "файл не подписан"; break;
    case TRUST_E_BAD_DIGEST: reason = "файл изменён после подписи"; break;
    case CERT_E_UNTRUSTEDROOT: reason = "сертификат подписи выдан недоверенным центром"; break;
    case CERT_E_EXPIRED: reason = "срок действия сертификата подписи истёк"; break;
    case CERT_E_REVOKED: reason = "сертификат подписи отозван"; break;
    case CRYPT_E_REVOCATION_OFFLINE: reason = "не удалось узнать, не отозван ли сертификат подписи"; break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  std::string text = "подпись файла не принята системой";
  if (reason) text += std::string(": ") + reason;
  return text + " (WinVerifyTrust " + code + ")";
}

// The display name of the certificate that signed the file, from a verification's kept state.
std::string signer_name(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!certificate || !certificate->pCert) throw std::runtime_error("не удалось прочитать, кем подписан файл");
  const DWORD size = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  std::wstring name(size, L'\0');  // the size counts the terminating null
  CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
  name.resize(size > 0 ? size - 1 : 0);
  return to_utf8(name);
}

}  // namespace

void verify_code_signature(const std::filesystem::path& path, const std::string& signer) {
  const std::wstring file = path.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // The file is a program about to run: a signing certificate its issuer has revoked (a stolen key) must
  // not pass, so the chain is checked for revocation, up to the root (roots are withdrawn from the trust
  // store, not revoked). The download has just reached the internet; when the revocation servers cannot
  // be, the check fails and the owner installs the program by hand.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  // The state is kept past the verification to read the signer from it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(NO_USER, &action, &data);
  // Releases the kept state (and the file) however the checks below end.
  struct StateCloser {
    GUID& action;
    WINTRUST_DATA& data;
    ~StateCloser() {
      data.dwStateAction = WTD_STATEACTION_CLOSE;
      WinVerifyTrust(NO_USER, &action, &data);
    }
  } closer{action, data};

  if (status != ERROR_SUCCESS) throw std::runtime_error(refusal_text(status));
  const std::string found = signer_name(data.hWVTStateData);
  if (found != signer) throw std::runtime_error("файл подписан «" + found + "», а не «" + signer + "»");
}

}  // namespace velmora::platform
