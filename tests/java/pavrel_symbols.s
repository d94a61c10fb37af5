# Pavrel's four natives as bare symbols, for libraries in the ELF layouts the C++ toolchain here does not make:
# 32-bit, and with the System V hash table alone. Nothing calls them; the loader reads their names.
    .text
    .globl Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis
    .type Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis, @function
Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis:
    .globl Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep
    .type Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep, @function
Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep:
    .globl Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep
    .type Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep, @function
Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep:
    .globl Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep
    .type Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep, @function
Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep:
    ret
