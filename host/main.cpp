/*
 * Hands the command line to startup::run, where all start-up happens.
 */
#include "startup/run.hpp"

int main(int argc, char** argv) { quill::startup::run(argc, argv); }
