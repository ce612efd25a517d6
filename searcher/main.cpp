// Dgfinder: finds digit sequences in the digit database digits.dat.
int main() { return 0; }
