/* Loads Quorlin.dll from its own folder and prints the stack protector's guard, which the DLL draws
   when it starts: guard_probe RVA (hexadecimal, the guard's address in the image). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    HMODULE dll;
    if (argc != 2)
        return 2;
    dll = LoadLibraryW(L"Quorlin.dll");
    if (!dll)
        return 3;
    printf("%p\n", *(void* const*)((const char*)dll + strtoul(argv[1], NULL, 16)));
    return 0;
}
