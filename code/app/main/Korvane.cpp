/*
 * Passes the arguments to KorvaneEntry, whose result becomes the exit code.
 */
#include "app/KorvaneApp.h"

int main(int argc, char** argv) {
    return Vorel::KorvaneEntry(argc, argv);
}
