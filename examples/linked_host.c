/*
 * linked_host.c: a host in C89 that links the engine and the reference transport at build time (Win32:
 * libqvNorvessa.dll.a or qvNorvessa.lib, libVUVuravE.dll.a or VUVuravE.lib; Linux: -lqvNorvessa
 * -lVUVuravE; or the CMake package's qvNorvessa::qvNorvessa and qvNorvessa::VUVuravE).
 *
 *   linked_host ADDRESS PORT ACCOUNT PASSWORD POLICY CODE
 *
 * Lists the policies, then logs ACCOUNT in with CODE for supplier policy POLICY on the server
 * ADDRESS:PORT and logs in again. Exits 0 only when both gave NVX_RESULT_OK.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvNorvessa.h"
#include "vuvurave_host.h"

#define ANSWER_SIZE 1024
#define TIMEOUT_MS 5000

/* Prints the result and the answer up to its sixth '|' (never the re-login token of field 39). */
static void PrintResult(const char *label, int result, const char *answer) {
  int fields = 0;
  printf("%s: %d ", label, result);
  for (; *answer != '\0' && fields < 6; ++answer) {
    putchar(*answer);
    if (*answer == '|') ++fields;
  }
  putchar('\n');
}

int main(int argc, char **argv) {
  NVX_PolicyList list;
  char version[NVX_VERSION_BUFFER_SIZE];
  char request[NVX_REQUEST_SIZE];
  char response[ANSWER_SIZE];
  intptr_t endpoint, cid;
  int i, login, relogin;
  if (argc != 7) {
    fprintf(stderr, "usage: linked_host ADDRESS PORT ACCOUNT PASSWORD POLICY CODE\n");
    return 2;
  }
  if (strlen(argv[3]) + strlen(argv[4]) + 32 >= sizeof request) {
    fprintf(stderr, "account or password too long\n");
    return 2;
  }

  NVX_InitInstance(NULL); /* the engine's log goes to NVXdll/NVXyyyymmdd.txt */
  memset(version, 0, sizeof version);
  printf("version: %s\n", NVX_GetDllVersion(version, (int)sizeof version));
  memset(&list, 0, sizeof list);
  NVX_GetNVXpolicyList(&list);
  for (i = 0; i < list.count && i < NVX_POLICY_LIST_ITEMS; ++i)
    printf("policy %d: method %d\n", list.items[i].id, list.items[i].loginMethod);

  endpoint = VUV_OpenEndpoint(argv[1], atoi(argv[2]), TIMEOUT_MS, ANSWER_SIZE);
  cid = VUV_OpenConnection(endpoint);
  if (endpoint == 0 || cid == 0) {
    fprintf(stderr, "bad server address %s:%s\n", argv[1], argv[2]);
    return 2;
  }
  sprintf(request, "NVX|%s|linked|5001|1|||%s|", argv[3], argv[4]);
  memset(response, 0, sizeof response);
  login = NVX_Login(cid, endpoint, 0, 0, 0, request, argv[6], atoi(argv[5]), response, (int)sizeof response,
                    0, 0);
  PrintResult("login", login, response);
  sprintf(request, "NVX|%s|linked|5001|2|||%s|", argv[3], argv[4]);
  memset(response, 0, sizeof response);
  relogin = NVX_ReLogin(endpoint, request, response, (int)sizeof response, 0, 0);
  PrintResult("relogin", relogin, response);

  NVX_ExitInstance();
  VUV_CloseEndpoint(endpoint);
  return login == NVX_RESULT_OK && relogin == NVX_RESULT_OK ? 0 : 1;
}
