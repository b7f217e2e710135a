// The entry point of the layer link checks: the point is the link, not the run.
int main() { return 0; }
