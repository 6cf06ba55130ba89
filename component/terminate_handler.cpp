// The run time's default terminate handler, as the DLL links it: std::abort, as a run time built
// without its verbose handler has it. The verbose one prints the type of the exception that got
// out, which links the run time's whole demangler and its output into the DLL (about 50 KiB);
// inside the player there is no console to print on, and the player ends with the same abort
// either way. Defined here, the run time's own never reaches the link. The tests that link the
// libraries alone keep it.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}
