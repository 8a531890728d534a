/*
 * Builds security attributes whose descriptor's access list grants full access to the calling
 * thread's user alone, with handles marked inheritable. The descriptor, the access list and the
 * user's token data are zeroed process-heap blocks owned by the object; the attributes point into
 * them, so the object must outlive their use, and release, on failure or in the destructor, frees
 * all three.
 */
#include "plugin/gamelink/SEC_win.h"

#include "plugin/core/LogFile.h"

namespace vesk {

namespace {
void* heapBlock(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }
void freeBlock(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
}  // namespace

SEC::~SEC() {
  if (built_) release();
}

void SEC::release() {
  freeBlock(descriptor_);
  freeBlock(acl_);
  freeBlock(tokenUser_);
  descriptor_ = nullptr;
  acl_ = nullptr;
  tokenUser_ = nullptr;
  built_ = 0;
}

// The SID of the calling thread's user (impersonated or the process's own).
bool SEC::queryUser() {
  HANDLE token = nullptr;
  // Without impersonation the thread has no token, and ERROR_NO_TOKEN sends it to the process
  // token.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      log("OpenProcessToken");
      return false;
    }
  }
  DWORD size = 0;
  // The first call is expected to fail with ERROR_INSUFFICIENT_BUFFER, reporting the size the
  // token data needs.
  bool ok = !GetTokenInformation(token, TokenUser, nullptr, 0, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  if (ok) {
    tokenUser_ = static_cast<PTOKEN_USER>(heapBlock(size));
    ok = tokenUser_ && GetTokenInformation(token, TokenUser, tokenUser_, size, &size);
  }
  CloseHandle(token);
  if (!ok) {
    log("GetTokenInformation");
    freeBlock(tokenUser_);
    tokenUser_ = nullptr;
  }
  return ok;
}

int SEC::BuildSecurityAttributes(SECURITY_ATTRIBUTES* attributes) {
  // Already built: returns 0 and leaves attributes untouched.
  if (built_) return 0;

  descriptor_ = heapBlock(SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (!descriptor_) {
    log("HeapAlloc");
    return 0;
  }
  bool ok = InitializeSecurityDescriptor(descriptor_, SECURITY_DESCRIPTOR_REVISION);
  if (!ok) log("InitializeSecurityDescriptor");
  ok = ok && queryUser();

  if (ok) {
    PSID user = tokenUser_->User.Sid;
    // Room for the header and one allowed entry, whose trailing DWORD is where the SID starts and
    // so gives way to the SID's full length.
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    acl_ = static_cast<PACL>(heapBlock(aclSize));
    if (!acl_) log("HeapAlloc");
    ok = acl_ && InitializeAcl(acl_, aclSize, ACL_REVISION);
    if (ok && !AddAccessAllowedAce(acl_, ACL_REVISION, GENERIC_ALL, user)) {
      log("AddAccessAllowedAce");
      ok = false;
    }
    if (ok && !SetSecurityDescriptorDacl(descriptor_, TRUE, acl_, FALSE)) {
      log("SetSecurityDescriptorDacl");
      ok = false;
    }
  }
  if (!ok) {
    release();
    return 0;
  }

  attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
  attributes->lpSecurityDescriptor = descriptor_;
  attributes->bInheritHandle = TRUE;
  built_ = 1;
  return 1;
}

}  // namespace vesk
