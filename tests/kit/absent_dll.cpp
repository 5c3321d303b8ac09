// A DLL that the kit never carries: what needs it cannot start there (needs_absent_dll.cpp).
extern "C" __declspec(dllexport) int qdAbsent() { return 1; }
