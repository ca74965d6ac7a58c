// SPDX-License-Identifier: MIT
// folder_sddl.exe SDDL: whether the security descriptor the MSI gives its
// install folder parses as Windows parses it (a malformed one fails the
// install with error 1943, and Wine's msi ignores the table) and keeps the
// folder as Program Files is: owner Administrators, nothing inherited from
// the parent, and no ACE that lets anyone but SYSTEM and Administrators
// write, delete or change permissions. Prints what is wrong; exit code 1.
#include <windows.h>
#include <sddl.h>
#include <stdio.h>

static int is_sid(PSID sid, const wchar_t *text) {
  PSID other;
  int same;
  if (!ConvertStringSidToSidW(text, &other)) return 0;
  same = EqualSid(sid, other);
  LocalFree(other);
  return same;
}

int wmain(int argc, wchar_t **argv) {
  const DWORD write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
  PSECURITY_DESCRIPTOR sd;
  SECURITY_DESCRIPTOR_CONTROL control;
  DWORD revision, i;
  PSID owner;
  BOOL present, defaulted;
  PACL dacl;
  int faults = 0;
  if (argc != 2) {
    fputs("usage: folder_sddl SDDL\n", stderr);
    return 2;
  }
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[1], SDDL_REVISION_1, &sd,
                                                            NULL)) {
    printf("does not parse (error %lu)\n", GetLastError());
    return 1;
  }
  GetSecurityDescriptorControl(sd, &control, &revision);
  if (!(control & SE_DACL_PROTECTED)) {
    puts("the DACL is not protected: the parent's ACEs would be inherited");
    faults++;
  }
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !is_sid(owner, L"BA")) {
    puts("the owner is not Administrators: an owner may always change the DACL");
    faults++;
  }
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
    puts("no DACL: everyone would have full control");
    return 1;
  }
  for (i = 0; i < dacl->AceCount; i++) {
    ACE_HEADER *header;
    ACCESS_ALLOWED_ACE *ace;
    PSID sid;
    LPWSTR name;
    GetAce(dacl, i, (void **)&header);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    ace = (ACCESS_ALLOWED_ACE *)header;
    sid = &ace->SidStart;
    if (is_sid(sid, L"SY") || is_sid(sid, L"BA") || !(ace->Mask & write)) continue;
    ConvertSidToStringSidW(sid, &name);
    printf("ACE %lu lets %ls write (mask %#lx)\n", i, name, ace->Mask);
    LocalFree(name);
    faults++;
  }
  LocalFree(sd);
  return faults ? 1 : 0;
}
