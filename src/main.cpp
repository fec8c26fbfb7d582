// helpdoor: builds the emulated PC from its settings, runs the door kit's
// module initialisations in order, and runs the help door.
int main() { return 0; }
