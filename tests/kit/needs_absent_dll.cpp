// A program that imports qd-absent.dll, which the kit does not carry: where it is copied into
// the kit, Windows' loader refuses to start it (kit_under_wine.py).
extern "C" __declspec(dllimport) int qdAbsent();

int main() { return qdAbsent() - 1; }
