// libFuzzer entry point of the extsql target; its body is fuzzbodies::extSql.

#include "FuzzBodies.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzbodies::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::extSql(data, size);
    return 0;
}
