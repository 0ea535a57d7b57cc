"""A short run of the memory-flatness check (leak_check.py runs the long one)."""

import gc
import sys

import pytest

import leak_check
from conftest import UNDER_SANITIZER
from varnel import Layer, MultiLayer


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@pytest.mark.skipif(UNDER_SANITIZER, reason="AddressSanitizer holds freed memory in quarantine and "
                    "plain malloc leaves no block count; LeakSanitizer checks leaks there")
def test_repeated_calls_of_every_kind_keep_memory_flat():
    stack = MultiLayer([Layer(1.0, 1.0), Layer(1.5, 1.0), Layer(1.2, 1.0)])
    for _ in range(300):
        leak_check.workload(stack)
    gc.collect()
    rss, blocks = leak_check.rss_bytes(), sys.getallocatedblocks()
    iterations = 3000
    for _ in range(iterations):
        leak_check.workload(stack)
    gc.collect()
    # One leaked object per call would add about 60 blocks per iteration.
    assert sys.getallocatedblocks() - blocks < iterations // 10
    assert leak_check.rss_bytes() - rss < 4 * 2**20
