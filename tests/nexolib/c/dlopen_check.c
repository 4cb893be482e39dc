/* Loads libNexoLib.so by path, as other programs do, and calls a few exports against the
 * library's default bench. Exit code 0 when every check holds. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "NexoLib/NexoLib.h"

/* Function pointer types matching how each looked-up export is called below. */
typedef int (*InitFn)(void);
typedef int (*FactsFn)(uint32_t*);
typedef int (*CountFn)(uint32_t*, uint32_t);
typedef int (*InfoFn)(uint32_t, uint32_t*, void*, uint32_t*);
typedef int (*PageFn)(uint32_t*, void*, uint32_t*, uint32_t);
typedef int (*DeviceCountFn)(uint32_t*, uint32_t*);

static int failures = 0;

/* Records a failed check on stderr and counts it, and the count decides the exit code. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* A missing export counts as a failure and yields NULL. main returns before any call if one is
   missing, so no NULL pointer is ever called. */
static void* symbol(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    check(p != NULL, name);
    return p;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s libNexoLib.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load time, so an unresolved dependency makes dlopen fail
       here rather than at the first call. RTLD_LOCAL keeps the library's symbols out of the global
       namespace. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    InitFn init = (InitFn)symbol(lib, "NexoLibInit");
    FactsFn facts = (FactsFn)symbol(lib, "NexoLibFacts");
    CountFn count = (CountFn)symbol(lib, "NexoLibGetAdapterCount");
    InfoFn info = (InfoFn)symbol(lib, "NexoLibGetAdapterInfo");
    PageFn ioUnit = (PageFn)symbol(lib, "NexoLibConfigGetSasIOUnitPage0");
    DeviceCountFn devices = (DeviceCountFn)symbol(lib, "NexoLibGetDeviceCount");
    /* The internal DebugPrint must not be exported. */
    check(dlsym(lib, "DebugPrint") == NULL, "internal names stay hidden");
    if (failures) return 1;

    check(init() == NEXOLIB_OK, "NexoLibInit");
    uint32_t v = 8;
    /* Passing 8 in must come back as 1. */
    check(facts(&v) == NEXOLIB_OK && v == 1, "NexoLibFacts clamps 8 to 1");

    uint32_t n = 0;
    check(count(&n, 0) == NEXOLIB_OK, "NexoLibGetAdapterCount");
    check(n >= 1, "the default bench has a host adapter");
    if (n >= 1) {
        /* Filled with 0xEE so that a zero in the last byte can only have been written by the
           library. */
        unsigned char record[NEXOLIB_ADAPTER_RECORD_SIZE];
        uint32_t length = sizeof record;
        memset(record, 0xEE, sizeof record);
        check(info(0, NULL, record, &length) == NEXOLIB_OK, "NexoLibGetAdapterInfo");
        /* The record starts with the adapter id in little-endian byte order. */
        uint32_t id = (uint32_t)record[0] | ((uint32_t)record[1] << 8) | ((uint32_t)record[2] << 16) |
                      ((uint32_t)record[3] << 24);
        check(NEXOLIB_ID_KIND(id) == NEXOLIB_KIND_ADAPTER, "adapter id kind");
        check(record[NEXOLIB_ADAPTER_DESCRIPTION_OFFSET] != 0, "adapter description");
        check(record[NEXOLIB_ADAPTER_RECORD_SIZE - 1] == 0, "description terminated");
        uint32_t size = 0;
        /* A null buffer with NEXOLIB_PAGE_SIZE_QUERY only asks for the page size. */
        check(ioUnit(&id, NULL, &size, NEXOLIB_PAGE_SIZE_QUERY) == NEXOLIB_OK && size > 0, "SAS IO unit page size");
        uint32_t dc = 0;
        check(devices(&id, &dc) == NEXOLIB_OK, "NexoLibGetDeviceCount");
        printf("adapters %u, first \"%s\", IO unit page %u bytes, %u OS devices\n", (unsigned)n,
               (const char*)record + NEXOLIB_ADAPTER_DESCRIPTION_OFFSET, (unsigned)size, (unsigned)dc);
    }
    /* The library has no shut-down call: its context lives until the process ends, so it
     * stays loaded. */
    return failures ? 1 : 0;
}
