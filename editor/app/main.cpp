#include "Application.h"

int main(int argc, char** argv) {
    return norvi::editor::RunApplication(argc, argv);
}
