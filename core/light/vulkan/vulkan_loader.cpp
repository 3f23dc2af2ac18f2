// volk's entry points (the vk* function pointers the rest of this folder calls
// through) and the opening of the Vulkan loader itself, compiled here once.
#define VOLK_IMPLEMENTATION
#include <volk.h>
