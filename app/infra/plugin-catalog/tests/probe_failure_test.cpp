/*
 * Builds failures through the factory functions of ProbeFailure and compares what display()
 * returns with exact strings. Each text opens with the tool's name and the failure's kind in
 * brackets, then gives the detail. For cancelled, timeout and process_exit the child's standard
 * error is trimmed and added as a suffix, unless nothing is left of it. The parser and process
 * tests compare against the same texts, so a change of wording has to be made there too.
 */
#include "korvanel/plugin_catalog/probe_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::plugin_catalog {
namespace {

TEST(ProbeFailure, DisplayTextsOfEveryKindWithTheStandardErrorTail) {
    struct Case {
        ProbeFailure failure;
        std::string display;
    };
    // The argument order differs: timeout takes the standard error before the milliseconds,
    // process_exit takes it after the reason. Trimming touches only the ends, so "a\nb\n" keeps
    // its inner line break, and a scan error's message is not trimmed at all.
    const Case cases[] = {
        {ProbeFailure::executable("No such file or directory"),
         "[plugin-scan-probe:executable] No such file or directory"},
        {ProbeFailure::spawn("Permission denied"), "[plugin-scan-probe:spawn] Permission denied"},
        {ProbeFailure::wait("No child processes"), "[plugin-scan-probe:wait] No child processes"},
        {ProbeFailure::pipe("Too many open files"), "[plugin-scan-probe:pipe] Too many open files"},
        {ProbeFailure::cancelled(""), "[plugin-scan-probe:cancelled] scan cancelled"},
        {ProbeFailure::timeout("", 30004), "[plugin-scan-probe:timeout] probe exceeded 30004 ms"},
        {ProbeFailure::process_exit("exit code 1", ""), "[plugin-scan-probe:process-exit] probe exited with exit code 1"},
        {ProbeFailure::protocol_missing(), "[plugin-scan-probe:protocol-missing] envelope not found"},
        {ProbeFailure::protocol_malformed("missing field `outcome`"),
         "[plugin-scan-probe:protocol-malformed] missing field `outcome`"},
        {ProbeFailure::protocol_marker("other"),
         "[plugin-scan-probe:protocol-marker] expected korvanel-plugin-scan-probe, got other"},
        {ProbeFailure::protocol_version(2), "[plugin-scan-probe:protocol-version] expected 1, got 2"},
        {ProbeFailure::scan_error("  kept as it is "), "[plugin-scan-probe:scan-error]   kept as it is "},
        // Where the child ran, its trimmed standard error follows when any is left.
        {ProbeFailure::cancelled("\n  half a line\r\n"),
         "[plugin-scan-probe:cancelled] scan cancelled; stderr tail: half a line"},
        {ProbeFailure::timeout("a\nb\n", 1003), "[plugin-scan-probe:timeout] probe exceeded 1003 ms; stderr tail: a\nb"},
        {ProbeFailure::process_exit("signal 11", "word\n"),
         "[plugin-scan-probe:process-exit] probe exited with signal 11; stderr tail: word"},
        // Only white space (ASCII and Unicode) adds no suffix.
        {ProbeFailure::process_exit("exit code 3", " \t\r\n\xC2\xA0\xE3\x80\x80"),
         "[plugin-scan-probe:process-exit] probe exited with exit code 3"},
        {ProbeFailure::cancelled("\n"), "[plugin-scan-probe:cancelled] scan cancelled"},
    };
    // A mismatch does not stop the loop, so one run shows all differing texts.
    for (const Case& c : cases) EXPECT_EQ(c.failure.display(), c.display);
}

} // namespace
} // namespace korvanel::plugin_catalog
