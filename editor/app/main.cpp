/*
 * Calls failWritesPastFileSizeLimit before RunApplication, whose result becomes the exit code.
 */
#include "Application.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    norvi::os::failWritesPastFileSizeLimit();
    return norvi::editor::RunApplication(argc, argv);
}
