/*
 * Defines the process-wide settings with their starting values: the rated clock, full network
 * access and no limits or confinement.
 */
#include "virari/core/settings.h"

namespace virari {

double clock_hz = RATED_CLOCK_HZ;
int show_stats = 0;
std::uint64_t start_ms = 0;
int interpret_only = 0;
int net_mode = NET_ALL;
int no_spawn = 0;
std::uint64_t max_memory = 0;
const char* root_dir = nullptr;
int read_only = 0;
int no_files = 0;
std::int64_t max_instructions = 0;
double timeout_seconds = 0.0;

}  // namespace virari
