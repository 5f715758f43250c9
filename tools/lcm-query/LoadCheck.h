#pragma once
#include <string>
#include <vector>

namespace lcmquery {

// A quick load check: `clients` connections at a time, each sending `repeat` queries one after the other (a
// new connection for each, as a laboratory system does), timing each from connecting to the end of its
// answer frame.
struct LoadResult {
    int sent = 0;
    int answered = 0;
    std::vector<double> latenciesMs; // of the answered queries, sorted
};

LoadResult runLoad(const std::string& host, unsigned short port, const std::string& framedRequest, int timeoutMs,
                   int repeat, int clients);

// The latency at percentile p (0..100) of sorted values, nearest rank; 0 for none.
double percentile(const std::vector<double>& sorted, double p);

// "queries: 40, answered: 40, failed: 0" then "latency ms: min .. p50 .. p90 .. p99 .. max ..".
std::string report(const LoadResult& result);

} // namespace lcmquery
