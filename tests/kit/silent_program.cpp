// A program in a test program's place that ends at once with status 0 and says nothing: no
// list of tests, no report, as one that Windows let start but that never ran (kit_under_wine.py).
int main() { return 0; }
