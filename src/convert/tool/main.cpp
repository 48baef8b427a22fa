// aratio-convert: recordings in the field's formats to aratio's waveform files.
#include "common/SystemCalls.h"
#include "convert/ConvertRun.h"

int main(int argc, char** argv) { return aratio::convert::runConverter(aratio::realSystemCalls(), argc, argv); }
