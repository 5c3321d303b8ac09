// A DLL that lies beside a test program, as a planted DLL would lie beside the installer in a
// Downloads folder.
extern "C" __declspec(dllexport) int plantedBesideTheProgram() { return 1; }
