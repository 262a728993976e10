/*
 * host.c: a host in C89 that loads the engine at run time, as a Win32 application does.
 *
 *   host ADDRESS PORT ACCOUNT PASSWORD CODE-POLICY CODE [CERT-POLICY CERT-PASSWORD]
 *
 * It loads the reference transport, the crypto library and the engine from its own folder, prints the
 * engine's version and policy list, then logs ACCOUNT in with the typed code CODE (supplier policy
 * CODE-POLICY) and, when given, with the certificate of CERT-POLICY opened with CERT-PASSWORD, each on
 * a connection of its own to the server ADDRESS:PORT. The engine reads NVXdll/Norvessa.ini beside the
 * executable; the certificate policy's plug-in lies in NVXdll/<appId>/. Exits 0 only when every login
 * gave NVX_RESULT_OK.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_platform.h"
#include "qvNorvessa.h"

/* The reference transport's host calls (its header vuvurave_host.h declares them for linking). */
typedef intptr_t(NVX_CALL *OpenEndpointFn)(const char *address, int port, int timeoutMs, int answerSize);
typedef int(NVX_CALL *CloseEndpointFn)(intptr_t endpoint);
typedef intptr_t(NVX_CALL *OpenConnectionFn)(intptr_t endpoint);

/* Every answer buffer is this size, and the transport is told so (the engine's sends carry no size). */
#define ANSWER_SIZE 1024
#define TIMEOUT_MS 5000

struct Engine {
  NVX_PFN_InitInstance InitInstance;
  NVX_PFN_ExitInstance ExitInstance;
  NVX_PFN_Login Login;
  NVX_PFN_GetNVXpolicyList GetNVXpolicyList;
  NVX_PFN_GetDllVersion GetDllVersion;
  OpenEndpointFn OpenEndpoint;
  CloseEndpointFn CloseEndpoint;
  OpenConnectionFn OpenConnection;
};

static int Bind(void *library, const char *name, ExportFn *out) {
  *out = FindExport(library, name);
  if (*out == NULL) fprintf(stderr, "missing export %s\n", name);
  return *out != NULL;
}

static int Load(struct Engine *e) {
  ExportFn fn[8];
  void *transport = LoadBesideExecutable(kTransportFile);
  void *crypto = LoadBesideExecutable(kCryptoFile);
  void *engine = LoadBesideExecutable(kEngineFile);
  if (transport == NULL || crypto == NULL || engine == NULL) return 0;
  if (!Bind(engine, "NVX_InitInstance", &fn[0]) || !Bind(engine, "NVX_ExitInstance", &fn[1]) ||
      !Bind(engine, "NVX_Login", &fn[2]) || !Bind(engine, "NVX_GetNVXpolicyList", &fn[3]) ||
      !Bind(engine, "NVX_GetDllVersion", &fn[4]) || !Bind(transport, "VUV_OpenEndpoint", &fn[5]) ||
      !Bind(transport, "VUV_CloseEndpoint", &fn[6]) || !Bind(transport, "VUV_OpenConnection", &fn[7]))
    return 0;
  e->InitInstance = (NVX_PFN_InitInstance)fn[0];
  e->ExitInstance = (NVX_PFN_ExitInstance)fn[1];
  e->Login = (NVX_PFN_Login)fn[2];
  e->GetNVXpolicyList = (NVX_PFN_GetNVXpolicyList)fn[3];
  e->GetDllVersion = (NVX_PFN_GetDllVersion)fn[4];
  e->OpenEndpoint = (OpenEndpointFn)fn[5];
  e->CloseEndpoint = (CloseEndpointFn)fn[6];
  e->OpenConnection = (OpenConnectionFn)fn[7];
  return 1;
}

/* The engine's log lines (GBK) go to stderr. */
static int NVX_CALL LogLine(const char *line) {
  fprintf(stderr, "log: %s\n", line);
  return 0;
}

static const char *ResultName(int result) {
  switch (result) {
    case NVX_RESULT_OK: return "NVX_RESULT_OK";
    case NVX_RESULT_REFUSED: return "NVX_RESULT_REFUSED";
    case NVX_RESULT_COMM: return "NVX_RESULT_COMM";
    case NVX_RESULT_FAILED: return "NVX_RESULT_FAILED";
    default: return "unknown result";
  }
}

/* Prints text up to its sixth '|' (the answer's status and reason, never the re-login token of field 39). */
static void PrintHead(const char *label, const char *text) {
  int fields = 0;
  printf("%s: ", label);
  for (; *text != '\0' && fields < 6; ++text) {
    putchar(*text);
    if (*text == '|') ++fields;
  }
  putchar('\n');
}

/* One login on a new connection; prints the result and the head of the answer or the message. */
static int LogIn(const struct Engine *e, intptr_t endpoint, const char *label, const char *account,
                 const char *password, int policy, const char *code) {
  char request[NVX_REQUEST_SIZE];
  char response[ANSWER_SIZE];
  intptr_t cid = e->OpenConnection(endpoint);
  int result;
  if (strlen(account) + strlen(password) + 32 >= sizeof request) {
    fprintf(stderr, "account or password too long\n");
    return 0;
  }
  /* The request record the server expects: fields 0 to 7, the engine adds its own. */
  sprintf(request, "NVX|%s|example|5001|1|||%s|", account, password);
  memset(response, 0, sizeof response);
  result = e->Login(cid, endpoint, 0, 0, 0, request, code, policy, response, (int)sizeof response, 0, 0);
  printf("%s: %s\n", label, ResultName(result));
  PrintHead(result == NVX_RESULT_OK || result == NVX_RESULT_REFUSED ? "answer" : "message", response);
  return result == NVX_RESULT_OK;
}

int main(int argc, char **argv) {
  struct Engine e;
  NVX_PolicyList list;
  char version[NVX_VERSION_BUFFER_SIZE];
  intptr_t endpoint;
  int i, ok;
  if (argc != 7 && argc != 9) {
    fprintf(stderr, "usage: host ADDRESS PORT ACCOUNT PASSWORD CODE-POLICY CODE [CERT-POLICY CERT-PASSWORD]\n");
    return 2;
  }
  if (!Load(&e)) return 3;

  e.InitInstance(LogLine);
  memset(version, 0, sizeof version);
  printf("version: %s\n", e.GetDllVersion(version, (int)sizeof version));

  memset(&list, 0, sizeof list);
  e.GetNVXpolicyList(&list);
  for (i = 0; i < list.count && i < NVX_POLICY_LIST_ITEMS; ++i) {
    printf("policy %d: method %d, option %d, %s\n", list.items[i].id, list.items[i].loginMethod,
           list.items[i].option, list.items[i].name);
  }

  endpoint = e.OpenEndpoint(argv[1], atoi(argv[2]), TIMEOUT_MS, ANSWER_SIZE);
  if (endpoint == 0) {
    fprintf(stderr, "bad server address %s:%s\n", argv[1], argv[2]);
    return 2;
  }
  ok = LogIn(&e, endpoint, "code login", argv[3], argv[4], atoi(argv[5]), argv[6]);
  if (argc == 9) ok = LogIn(&e, endpoint, "certificate login", argv[3], argv[4], atoi(argv[7]), argv[8]) && ok;

  e.ExitInstance();
  e.CloseEndpoint(endpoint);
  return ok ? 0 : 1;
}
