// The root daemon of the product.
#include "platform/service_main.h"

int main(int argc, char** argv) { return libkestrine::platform::service_main(argc, argv); }
