#pragma once
// The providers that the main window needs first: the user's businesses (dsNS) and the
// column naming rules of a business (dsDDD). registerBusinessProviders (Registry.h) adds
// them with their access checks; the handlers are here for direct tests.

#include "Registry.h"

namespace srv {

// "@id_User": the businesses that user reaches (an administrator: every business), deleted
// ones left out, ordered by SortID, then name. Null means the session's user.
void provideNS(CallContext &ctx, const Params &params, ProviderOutput &out);

// "@id_NS": the business (Null or <= 0: no rows); "@isInt": Null for every rule, else only
// the rules with that flag. Ordered by OrderID, then id.
void provideDDD(CallContext &ctx, const Params &params, ProviderOutput &out);

} // namespace srv
