// Stands in for the system's unwinder (libgcc_s.so.1) at link time only:
// the extension then calls the unwinder that glibc and the interpreter use,
// so that the forced unwind which ends a thread at the interpreter's exit
// can pass through this library's frames.  A statically linked unwinder
// cannot continue another unwinder's work: it crashes the process.
// Never loaded: the real library, present wherever glibc is, is found at run
// time under the same name and symbol versions (system_unwinder.map).
extern "C" {
void _Unwind_Backtrace() {}
void _Unwind_DeleteException() {}
void _Unwind_FindEnclosingFunction() {}
void _Unwind_Find_FDE() {}
void _Unwind_ForcedUnwind() {}
void _Unwind_GetCFA() {}
void _Unwind_GetDataRelBase() {}
void _Unwind_GetGR() {}
void _Unwind_GetIP() {}
void _Unwind_GetIPInfo() {}
void _Unwind_GetLanguageSpecificData() {}
void _Unwind_GetRegionStart() {}
void _Unwind_GetTextRelBase() {}
void _Unwind_RaiseException() {}
void _Unwind_Resume() {}
void _Unwind_Resume_or_Rethrow() {}
void _Unwind_SetGR() {}
void _Unwind_SetIP() {}
}
