/* The eleven entry points as stubs, compiled in MSVC mode (clang --target=i686-pc-windows-msvc) to check
 * that NVX_SUPPLIER_BUILD alone has the MSVC linker export them under their plain names. */
#define NVX_SUPPLIER_BUILD
#include "qvNorvessa_supplier.h"
void NVX_CALL GetSupplierInfo(void *info) { (void)info; }
int NVX_CALL InitializeSession(const char *f, const char *p, char *m, int s) { (void)f; (void)p; (void)m; return s; }
void NVX_CALL ClearSession(void) {}
int NVX_CALL ChangePassword(const char *c, const char *n, char *m, int s) { (void)c; (void)n; (void)m; return s; }
int NVX_CALL GetcustCertDetail(char *o, int s, int k, char *e, int es) { (void)o; (void)k; (void)e; (void)es; return s; }
int NVX_CALL CheckServiceCertValid(const char *c, char *e, int es) { (void)c; (void)e; return es; }
int NVX_CALL SignData(const char *d, int l, char *o, int *os, int *n, char *e, int es) { (void)d; (void)o; (void)os; (void)n; (void)e; (void)es; return l; }
int NVX_CALL VerifySignData(const char *d, int l, const char *s, int sl, int a, char *e, int es) { (void)d; (void)s; (void)sl; (void)a; (void)e; (void)es; return l; }
int NVX_CALL Envelope(int k, const char *i, int l, char *o, int *os, char *e, int es) { (void)k; (void)i; (void)o; (void)os; (void)e; (void)es; return l; }
int NVX_CALL DownLoadCertificate(const char *c, int l, char *e, int es) { (void)c; (void)e; (void)es; return l; }
int NVX_CALL UpTransCertificate(char *o, int *s, char *e, int es) { (void)o; (void)s; (void)e; return es; }
