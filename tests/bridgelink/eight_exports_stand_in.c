/* A bridge library with the eight original exports alone, as an older or another build has them:
 * each forwards to the built library, named by REAL_LIBRARY, so that a simulated board answers. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

static void* real(const char* name) {
    static void* handle;
    if (!handle) handle = dlopen(REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* function = handle ? dlsym(handle, name) : NULL;
    if (!function) abort();
    return function;
}

#define FORWARD(name, params, args)                              \
    __attribute__((visibility("default"))) int16_t name params { \
        return ((int16_t(*) params)real(#name))args;             \
    }

FORWARD(GetDevices, (char* list), (list))
FORWARD(VendorIORequest,
        (int16_t request, int32_t value, int32_t index, int16_t direction, int16_t length,
         char* data, int16_t device),
        (request, value, index, direction, length, data, device))
FORWARD(LoadFirmWare, (char* path, int16_t device), (path, device))
FORWARD(ProgramFPGA, (unsigned char* path, int32_t pipe, int16_t device), (path, pipe, device))
FORWARD(BulkDownload, (unsigned char* data, int32_t pipe, int32_t length, int16_t device),
        (data, pipe, length, device))
FORWARD(BulkUpload, (unsigned char* data, int32_t pipe, int32_t length, int16_t device),
        (data, pipe, length, device))
FORWARD(LoopBulkDownload,
        (int32_t passes, unsigned char* data, int32_t pipe, int32_t length, int16_t device),
        (passes, data, pipe, length, device))
FORWARD(RetrievePipeInfo, (char* records, int16_t device), (records, device))
