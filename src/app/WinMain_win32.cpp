// The entry point: hands the program to its one application object (the kit runs it).
#include "kit/Kit_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  CWinApp* app = AfxGetApp();
  return app ? app->Run(instance) : 0;
}
