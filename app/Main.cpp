// Program entry: replaced by the application class once it exists.
int main() { return 0; }
