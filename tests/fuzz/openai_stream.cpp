// The Chat Completions answer stream read from arbitrary bytes.
#include "fuzz_support.hpp"
#include "providers/openai_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::providers::OpenAIStream stream("gpt-test");
  velmora::fuzz::read_answer(stream, data, size);
  return 0;
}
