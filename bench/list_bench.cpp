// Filling a QKIT_LIST with a million short strings by QKITListAppend, next
// to filling a std::vector<std::string> with the same strings.
//
//   build/bench/list_bench
//
// Both rows report the time per fill and the allocations it made: for the
// list the blocks it went through (its one block doubles when full, so about
// log2 of its final size), for the vector every operator new (its own
// growth; short strings live inside the string objects).

#include "qkit.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

namespace {

const int kItems = 1000000;

// operator new calls while gCountNew is set.
bool gCountNew = false;
long gNewCalls = 0;

const std::vector<std::string> &Input()
{
    static const std::vector<std::string> input = [] {
        std::vector<std::string> v;
        v.reserve(kItems);
        char buf[16];
        for (int i = 0; i < kItems; i++) {
            snprintf(buf, sizeof(buf), "s%d", i);
            v.push_back(buf);
        }
        return v;
    }();
    return input;
}

void ReportItems(benchmark::State &state, long allocations)
{
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["items"] = kItems;
    state.counters["allocations"] = (double)allocations;
    state.counters["log2(items)"] = log2((double)kItems);
}

void BM_QkitListAppend(benchmark::State &state)
{
    const std::vector<std::string> &input = Input();
    long blocks = 0;
    for (auto _ : state) {
        QKIT_LIST *list = QKITListAlloc(0);
        if (list == nullptr) {
            state.SkipWithError("QKITListAlloc failed");
            return;
        }
        blocks = 1;
        for (const std::string &s : input) {
            const QKIT_LIST *before = list;
            if (QKITListAppend(&list, s.c_str()) < 0) {
                state.SkipWithError("QKITListAppend failed");
                break;
            }
            blocks += list != before;
        }
        benchmark::DoNotOptimize(list->nItem);
        QKITListFree(list);
    }
    ReportItems(state, blocks);
}

void BM_VectorOfStringPushBack(benchmark::State &state)
{
    const std::vector<std::string> &input = Input();
    long news = 0;
    for (auto _ : state) {
        gNewCalls = 0;
        gCountNew = true;
        {
            std::vector<std::string> v;
            for (const std::string &s : input)
                v.push_back(s);
            benchmark::DoNotOptimize(v.data());
        }
        gCountNew = false;
        news = gNewCalls;
    }
    ReportItems(state, news);
}

BENCHMARK(BM_QkitListAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorOfStringPushBack)->Unit(benchmark::kMillisecond);

} // namespace

// Counting replacement of the global allocation functions (the array and
// aligned forms fall back to these).
void *operator new(size_t cb)
{
    if (gCountNew)
        gNewCalls++;
    if (void *p = malloc(cb ? cb : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

BENCHMARK_MAIN();
