/*
 * Runs the application until its window closes and returns the exit status it recorded.
 */
#include "CSimulatorApp.h"

int main(int argc, char** argv)
{
    CSimulatorApp application;
    application.InitInstance(argc, argv);
    return application.ExitStatus();
}
