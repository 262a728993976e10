// The engine and the transport as a host loads them at run time from its own folder: every export of
// the engine and the transport calls the host makes, as function pointers.
#ifndef NVX_TOOLS_HOST_LIBRARY_H
#define NVX_TOOLS_HOST_LIBRARY_H

#include <string>

#include "qvNorvessa.h"
#include "vuvurave_host.h"

namespace host {

struct Engine {
  decltype(&NVX_InitInstance) InitInstance = nullptr;
  decltype(&NVX_ExitInstance) ExitInstance = nullptr;
  decltype(&NVX_PreLogin) PreLogin = nullptr;
  decltype(&NVX_Login) Login = nullptr;
  decltype(&NVX_ReLogin) ReLogin = nullptr;
  decltype(&NVX_ChangeSEpassword) ChangeSEpassword = nullptr;
  decltype(&NVX_GetNVXpolicyList) GetNVXpolicyList = nullptr;
  decltype(&NVX_GetDllVersion) GetDllVersion = nullptr;
};

struct Transport {
  decltype(&VUV_OpenEndpoint) OpenEndpoint = nullptr;
  decltype(&VUV_CloseEndpoint) CloseEndpoint = nullptr;
  decltype(&VUV_OpenConnection) OpenConnection = nullptr;
  decltype(&VUV_IsOpen) IsOpen = nullptr;
  decltype(&CloseConnection) Close = nullptr;
  // The host's own requests (a function of its server that is no login), on a login connection.
  decltype(&SendRequest) Send = nullptr;
  decltype(&GetErrorText) ErrorText = nullptr;
};

// Loads the transport, the crypto library and the engine from folder (in that order, so that the
// engine's imports find the host's own) and resolves their calls. False with the reason in *error.
// The libraries stay loaded for the life of the process.
bool LoadHostLibraries(const std::string &folder, Engine *engine, Transport *transport, std::string *error);

}  // namespace host

#endif  // NVX_TOOLS_HOST_LIBRARY_H
