#pragma once
#include "qvb_common/url_host.h"

namespace qvb_common::url::detail {

// Fills url.path, url.query and url.fragment from url.rest by the standard's path, query and
// fragment states. with_authority: the URL had "//" and a host, so its path is a list of segments;
// otherwise the path is opaque and only percent-encoded.
void serialise_path_query_fragment(Url& url, bool with_authority);

}  // namespace qvb_common::url::detail
