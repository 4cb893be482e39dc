/* The public header compiles as strict C. */
#include "NexoLib/NexoLib.h"

int nexolib_header_check(void);
int nexolib_header_check(void) {
    VimsaPassThroughDescriptor d;
    ScsiPassthruRequest r;
    d.length = (uint32_t)sizeof d;
    r.size = (uint32_t)sizeof r;
    return (int)(d.length + r.size) + NEXOLIB_OK;
}
