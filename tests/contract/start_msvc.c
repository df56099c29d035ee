/* The start-up of the Microsoft-ABI build of contract_test, which is linked with the runtime's
 * DLL alone and no start-up object: the entry point sets up the arguments main takes, runs it,
 * and ends the process with its status through exit, which flushes what printf left buffered. */
#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv);

/* Every object that uses floating point refers to this; the start-up object that would define it
 * is not linked. */
int _fltused;

void contract_start(void)
{
    _set_app_type(_crt_console_app);
    if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0)
        exit(2);
    exit(main(*__p___argc(), *__p___argv()));
}
