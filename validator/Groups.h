// The validator's groups, one file each in validator/, and the table
// by which the validator finds and runs them: a group is added with its
// file, its line here and its row in kGroups.
#pragma once

#include "validator/Kit.h"

namespace host::validate {

void groupLifecycle(const GroupContext& g);
void groupRates(const GroupContext& g);
void groupInputs(const GroupContext& g);
void groupParameters(const GroupContext& g);
void groupConcurrency(const GroupContext& g);
void groupInstances(const GroupContext& g);
void groupCrowd(const GroupContext& g);
void groupStall(const GroupContext& g);
void groupFpEnvironment(const GroupContext& g);
void groupRealtime(const GroupContext& g);
void groupSoak(const GroupContext& g);

struct Group {
    const char* name;  // as --group takes it
    void (*run)(const GroupContext&);
};

// In the order the validator runs them.
inline const Group kGroups[] = {
    {"lifecycle", groupLifecycle},
    {"rates", groupRates},
    {"inputs", groupInputs},
    {"parameters", groupParameters},
    {"concurrency", groupConcurrency},
    {"instances", groupInstances},
    {"crowd", groupCrowd},
    {"stall", groupStall},
    {"fp", groupFpEnvironment},
    {"realtime", groupRealtime},
    {"soak", groupSoak},
};

}  // namespace host::validate
