// What the fuzz build's platform layer hands the fuzz target: the console
// transcript of the run, and the jump that ends a run.
#pragma once

#include <csetjmp>
#include <string>

extern std::string Fuzz_Console;   // everything the run printed
extern jmp_buf Fuzz_Run_End;       // where Con_Exit returns to
extern int Fuzz_Exit_Status;
