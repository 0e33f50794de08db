/*
 * Hands the command line to run_app; if that returns, the exit status is 0.
 */
#include "app/run_app.hpp"

int main(int argc, char** argv) { kavio::run_app(argc, argv); }
