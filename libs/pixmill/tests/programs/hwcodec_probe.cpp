// A stand-in for the checker child. Each build answers one way: a good configuration, a broken
// one, no answer at all (it never ends), or a failure exit.
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--check-hwcodec-config") != 0) return 2;
#if defined(HWCODEC_PROBE_OK)
  std::fputs(R"({"signature":42,"ram_encode":[{"name":"h264_vaapi","format":"H264","priority":0,)"
             R"("hwdevice":"AV_HWDEVICE_TYPE_VAAPI"}],"ram_decode":[]})",
             stdout);
  return 0;
#elif defined(HWCODEC_PROBE_BAD_ANSWER)
  std::fputs(R"({"signature":42,"ram_encode":[{"name":"h264_vaapi","format":"h264"}])", stdout);
  return 0;
#elif defined(HWCODEC_PROBE_HANG)
  for (;;) ::pause();
#elif defined(HWCODEC_PROBE_FAIL)
  std::fputs("no hardware codec probe on this machine\n", stderr);
  return 3;
#endif
}
