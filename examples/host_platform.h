/*
 * The one platform seam of the example hosts: loading a library that lies beside the executable and
 * finding an export in it (host_platform_win32.c, host_platform_posix.c).
 */
#ifndef EXAMPLE_HOST_PLATFORM_H
#define EXAMPLE_HOST_PLATFORM_H

/* Any function pointer: cast it to the export's NVX_PFN_ type. */
typedef void (*ExportFn)(void);

/* The file names of the engine, the transport and the crypto library on this platform. */
extern const char *const kEngineFile;
extern const char *const kTransportFile;
extern const char *const kCryptoFile;

/* Loads the library named file from the executable's folder; NULL (with a line on stderr) if it does
 * not load. */
void *LoadBesideExecutable(const char *file);

/* The export name of library, or NULL. */
ExportFn FindExport(void *library, const char *name);

#endif /* EXAMPLE_HOST_PLATFORM_H */
