/*
 * Hands the command line to run; reaching main's end yields exit code 0.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
    marvolin::desktop::run(argc, argv);
}
