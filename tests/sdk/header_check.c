/* The public headers as a C89 host and a plug-in see them: both compile warning-free as C89 and as
 * C++98 (this same file), and the policy list and the supplier record have the layout that crosses the
 * library boundary. The static checks fail the build; the program itself checks the macros' values. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "qvNorvessa.h"
#include "qvNorvessa_supplier.h"

/* A compile-time check in C89: an array of negative size. */
#define NVX_STATIC_CHECK(name, condition) typedef char nvx_check_##name[(condition) ? 1 : -1]

NVX_STATIC_CHECK(int_is_32_bits, sizeof(int) == 4);
NVX_STATIC_CHECK(item_size, sizeof(NVX_PolicyListItem) == 140);
NVX_STATIC_CHECK(item_id, offsetof(NVX_PolicyListItem, id) == 0);
NVX_STATIC_CHECK(item_method, offsetof(NVX_PolicyListItem, loginMethod) == 4);
NVX_STATIC_CHECK(item_option, offsetof(NVX_PolicyListItem, option) == 8);
NVX_STATIC_CHECK(item_name, offsetof(NVX_PolicyListItem, name) == 12);
NVX_STATIC_CHECK(list_count, offsetof(NVX_PolicyList, count) == 0);
NVX_STATIC_CHECK(list_items, offsetof(NVX_PolicyList, items) == 4);
NVX_STATIC_CHECK(list_size, sizeof(NVX_PolicyList) == NVX_POLICY_LIST_SIZE);
NVX_STATIC_CHECK(list_size_2244, NVX_POLICY_LIST_SIZE == 2244);
NVX_STATIC_CHECK(list_item_16, offsetof(NVX_PolicyList, items) + 15 * sizeof(NVX_PolicyListItem) == 2104);
NVX_STATIC_CHECK(info_size, sizeof(NVX_SupplierInfo) == NVX_SUPPLIER_INFO_SIZE);
NVX_STATIC_CHECK(info_size_244, NVX_SUPPLIER_INFO_SIZE == 244);
NVX_STATIC_CHECK(info_bitmap, offsetof(NVX_SupplierInfo, reportedBitmap) == NVX_SUPPLIER_INFO_BITMAP_OFFSET);
NVX_STATIC_CHECK(info_bitmap_4, NVX_SUPPLIER_INFO_BITMAP_OFFSET == 4);
NVX_STATIC_CHECK(info_app_id, offsetof(NVX_SupplierInfo, appId) == 8);
NVX_STATIC_CHECK(info_name, offsetof(NVX_SupplierInfo, name) == 40);
NVX_STATIC_CHECK(version_fits, sizeof(NVX_VERSION_TEXT) + 1 == NVX_VERSION_BUFFER_SIZE);
NVX_STATIC_CHECK(cert_bit, NVX_SUPPLIER_METHOD_BIT(NVX_LOGIN_METHOD_CERT) == 2);

/* Every export has its pointer type, and every plug-in entry point its, matching the declaration: the
 * two arms of a conditional must have compatible types, and as an operand of sizeof it is never
 * evaluated, so nothing needs to be linked. */
#define NVX_SAME_TYPE(type, function) sizeof(1 ? (type)0 : &(function))

static int NVX_CALL Sink(const char *line) { return line != NULL ? 0 : 1; }

static size_t PointerTypesMatch(void) {
  NVX_LogSink sink = Sink;
  LogSink sameSink = sink;
  return NVX_SAME_TYPE(NVX_PFN_InitInstance, NVX_InitInstance) + NVX_SAME_TYPE(NVX_PFN_ExitInstance, NVX_ExitInstance) +
         NVX_SAME_TYPE(NVX_PFN_PreLogin, NVX_PreLogin) + NVX_SAME_TYPE(NVX_PFN_Login, NVX_Login) +
         NVX_SAME_TYPE(NVX_PFN_ReLogin, NVX_ReLogin) + NVX_SAME_TYPE(NVX_PFN_ChangeSEpassword, NVX_ChangeSEpassword) +
         NVX_SAME_TYPE(NVX_PFN_GetNVXpolicyList, NVX_GetNVXpolicyList) +
         NVX_SAME_TYPE(NVX_PFN_GetDllVersion, NVX_GetDllVersion) + NVX_SAME_TYPE(GetSupplierInfoFn, GetSupplierInfo) +
         NVX_SAME_TYPE(InitializeSessionFn, InitializeSession) + NVX_SAME_TYPE(ClearSessionFn, ClearSession) +
         NVX_SAME_TYPE(ChangePasswordFn, ChangePassword) + NVX_SAME_TYPE(GetcustCertDetailFn, GetcustCertDetail) +
         NVX_SAME_TYPE(CheckServiceCertValidFn, CheckServiceCertValid) + NVX_SAME_TYPE(SignDataFn, SignData) +
         NVX_SAME_TYPE(VerifySignDataFn, VerifySignData) + NVX_SAME_TYPE(EnvelopeFn, Envelope) +
         NVX_SAME_TYPE(DownLoadCertificateFn, DownLoadCertificate) +
         NVX_SAME_TYPE(UpTransCertificateFn, UpTransCertificate) + (size_t)sameSink("");
}

int main(void) {
  int failures = 0;
  char version[32];
  if (PointerTypesMatch() == 0) ++failures;
  sprintf(version, "%d.%d.%d.%04d", NVX_VERSION_MAJOR, NVX_VERSION_MINOR, NVX_VERSION_YEAR, NVX_VERSION_BUILD);
  if (strcmp(version, NVX_VERSION_TEXT) != 0) {
    printf("version parts give %s, not %s\n", version, NVX_VERSION_TEXT);
    ++failures;
  }
  if (NVX_RESULT_OK != 1 || NVX_RESULT_REFUSED != 0 || NVX_RESULT_COMM != -1 || NVX_RESULT_FAILED != -2) {
    printf("result codes differ\n");
    ++failures;
  }
  if (NVX_LOGIN_METHOD_CODE != 1 || NVX_LOGIN_METHOD_CERT != 2 || NVX_LOGIN_METHOD_SMS != 3) {
    printf("login methods differ\n");
    ++failures;
  }
  printf("%s: headers as %s, %d failures\n", NVX_VERSION_TEXT,
#ifdef __cplusplus
         "C++",
#else
         "C",
#endif
         failures);
  return failures == 0 ? 0 : 1;
}
