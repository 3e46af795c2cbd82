// The program: start-up before the windows, the windows and the message loop, shutdown after.
#include "Program.h"
#include "forms/Forms.h"

int main(int argc, char** argv) {
    forms::TApplication application(argc, argv);
    return RunTelvox(argc, argv);
}
