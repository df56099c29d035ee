#include "quorlin-host/Options.h"

#include "engine/Console.h"

#include <cwchar>
#include <cwctype>

namespace quorlin_host {

const wchar_t kUsage[] =
    L"usage: quorlin-host replay SCRIPT [--keep-going] [--junit FILE] [--pictures DIR] [TARGET] [--trace]\n"
    L"       quorlin-host replay SCRIPT|FOLDER... [--jobs N] [--shard K/N] [--report DIR] [the options above]\n"
    L"       quorlin-host record SCRIPT [--user ACTIONS] [TARGET] [--trace]\n"
    L"       quorlin-host demo [PICTURE.png] [--launch \"PROGRAM ARGS\"] [--trace]\n"
    L"       quorlin-host --help | --version\n"
    L"TARGET, an application under test, in place of the host's own grid:\n"
    L"  --launch \"PROGRAM ARGS\"  starts it for the run and closes it at the end\n"
    L"  --attach PID|\"TITLE\"     uses one that runs, by process id or window title\n"
    L"  --grid NAME              the grid window's text, when the application holds several\n"
    L"  --step-timeout SECONDS   how long a step may go without a word from it (30)\n"
    L"--keep-going    runs every step, failed or not, and reports every failure\n"
    L"--junit FILE    writes a JUnit XML report of the replay to FILE\n"
    L"--pictures DIR  writes a PNG of the grid after each failed step into DIR, named by its line\n"
    L"--jobs N        replays up to N of several scripts at once\n"
    L"--shard K/N     replays the K-th of N parts of the scripts, by their names\n"
    L"--report DIR    writes a page for people, DIR\\index.html, with pictures of the grids beside it\n"
    L"--trace         prints the server's trace lines among the host's own";

namespace {

struct Command {
    const wchar_t* name;
    size_t fewest, most;      // operands
    const wchar_t* operands;  // as the usage names them
};

const Command kCommands[] = {
    {L"replay", 1, 100000, L"SCRIPT or FOLDER"},
    {L"record", 1, 1, L"one SCRIPT"},
    {L"demo", 0, 1, L"at most one PICTURE.png"},
};

// An option, the commands that take it, and where it goes: a flag, or a value that follows it.
struct OptionForm {
    const wchar_t* name;
    std::vector<std::wstring> commands;
    bool Options::*flag;
    std::wstring Options::*value;
};

const std::vector<OptionForm>& OptionForms()
{
    static const std::vector<OptionForm> forms = {
        {L"--trace", {L"replay", L"record", L"demo"}, &Options::trace, nullptr},
        {L"--keep-going", {L"replay"}, &Options::keepGoing, nullptr},
        {L"--junit", {L"replay"}, nullptr, &Options::junit},
        {L"--pictures", {L"replay"}, nullptr, &Options::pictures},
        {L"--user", {L"record"}, nullptr, &Options::user},
        {L"--launch", {L"replay", L"record", L"demo"}, nullptr, &Options::launch},
        {L"--attach", {L"replay", L"record"}, nullptr, &Options::attach},
        {L"--grid", {L"replay", L"record", L"demo"}, nullptr, &Options::grid},
        {L"--step-timeout", {L"replay", L"record", L"demo"}, nullptr, &Options::stepTimeout},
        {L"--jobs", {L"replay"}, nullptr, &Options::jobs},
        {L"--shard", {L"replay"}, nullptr, &Options::shard},
        {L"--report", {L"replay"}, nullptr, &Options::report},
        {L"--report-part", {L"replay"}, nullptr, &Options::reportPart},
    };
    return forms;
}

HostError UsageError(const std::wstring& problem)
{
    return HostError(kExitBadInput, problem + L"\n" + kUsage);
}

const Command& FindCommand(const std::wstring& name)
{
    for (const Command& command : kCommands)
        if (name == command.name)
            return command;
    if (name.empty())
        throw UsageError(L"no command given");
    throw UsageError(L"unknown command " + name + L": the commands are replay, record and demo");
}

const OptionForm* FindOption(const std::wstring& word)
{
    for (const OptionForm& form : OptionForms())
        if (word == form.name)
            return &form;
    return nullptr;
}

bool Takes(const OptionForm& form, const std::wstring& command)
{
    for (const std::wstring& name : form.commands)
        if (name == command)
            return true;
    return false;
}

bool OptionLike(const std::wstring& word)
{
    return word.size() > 1 && word[0] == L'-';
}

// A value such as -1/3 or -5 is a bad value, for its option to name, rather than a missing one.
bool OptionAfter(const std::vector<std::wstring>& args, size_t k)
{
    const std::wstring& next = args[k + 1];
    return OptionLike(next) && !std::iswdigit(next[1]);
}

// The option at args[k]; a value moves k onto itself.
void TakeOption(const OptionForm& form, const std::vector<std::wstring>& args, size_t& k, Options& options)
{
    const std::wstring& word = args[k];
    if (!Takes(form, options.command))
        throw UsageError(options.command + L" does not take " + word);
    if (form.flag) {
        options.*form.flag = true;
        return;
    }
    if (k + 1 == args.size() || OptionAfter(args, k))
        throw UsageError(word + L" needs a value after it");
    if (args[k + 1].empty())
        throw UsageError(word + L" needs a non-empty value");
    if (!(options.*form.value).empty())
        throw UsageError(word + L" is given twice");
    options.*form.value = args[++k];
}

}  // namespace

Options ParseOptions(const std::vector<std::wstring>& args)
{
    Options options;
    for (const std::wstring& word : args)
        if (word == L"--help" || word == L"-h" || word == L"--version") {
            options.command = word == L"--version" ? L"version" : L"help";
            return options;
        }
    options.command = args.empty() ? L"" : args[0];
    const Command& command = FindCommand(options.command);
    for (size_t k = 1; k < args.size(); ++k) {
        if (const OptionForm* form = FindOption(args[k]))
            TakeOption(*form, args, k, options);
        else if (OptionLike(args[k]))
            throw UsageError(L"unknown option " + args[k]);
        else
            options.operands.push_back(args[k]);
    }
    if (!options.launch.empty() && !options.attach.empty())
        throw UsageError(L"--launch and --attach name two applications: give one");
    if ((!options.grid.empty() || !options.stepTimeout.empty()) && options.launch.empty() && options.attach.empty())
        throw UsageError(L"--grid and --step-timeout are for an application under test: give --launch or --attach");
    StepTimeoutMs(options);
    unsigned k = 0, n = 0;
    ShardOf(options, &k, &n);
    if (!options.reportPart.empty() && (options.report.empty() || !ReportPlace(options)))
        throw UsageError(L"--report-part takes a script's place in a suite's --report");
    if (Jobs(options) > 1 && !options.attach.empty())
        throw UsageError(L"--jobs and --attach: one application takes one runner at a time");
    const size_t given = options.operands.size();
    if (given < command.fewest)
        throw UsageError(options.command + L" takes " + command.operands + L", none given");
    if (given > command.most)
        throw UsageError(options.command + L" takes " + command.operands + L"; it cannot take " +
                         options.operands[command.most]);
    return options;
}

namespace {

// A whole number from 1 to most, written in digits alone; 0 when it is not one.
unsigned long Count(const std::wstring& text, unsigned long most)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return 0;
    const unsigned long value = wcstoul(text.c_str(), nullptr, 10);
    return value <= most ? value : 0;
}

}  // namespace

unsigned Jobs(const Options& options)
{
    if (options.jobs.empty())
        return 1;
    const unsigned long jobs = Count(options.jobs, 64);
    if (!jobs)
        throw UsageError(L"--jobs takes a whole number from 1 to 64, not " + options.jobs);
    return static_cast<unsigned>(jobs);
}

bool ShardOf(const Options& options, unsigned* k, unsigned* n)
{
    if (options.shard.empty())
        return false;
    const size_t slash = options.shard.find(L'/');
    const unsigned long part = slash == std::wstring::npos ? 0 : Count(options.shard.substr(0, slash), 100000);
    const unsigned long parts = slash == std::wstring::npos ? 0 : Count(options.shard.substr(slash + 1), 100000);
    if (!part || !parts || part > parts)
        throw UsageError(L"--shard takes K/N, the K-th of N parts with 1 <= K <= N, not " + options.shard);
    *k = static_cast<unsigned>(part);
    *n = static_cast<unsigned>(parts);
    return true;
}

size_t ReportPlace(const Options& options)
{
    return options.reportPart.empty() ? 1 : Count(options.reportPart, 100000);
}

unsigned long StepTimeoutMs(const Options& options)
{
    if (options.stepTimeout.empty())
        return 30000;
    const std::wstring& text = options.stepTimeout;
    wchar_t* end = nullptr;
    const unsigned long seconds = wcstoul(text.c_str(), &end, 10);
    if (text[0] < L'0' || text[0] > L'9' || *end || seconds < 1 || seconds > 3600)
        throw UsageError(L"--step-timeout takes whole seconds from 1 to 3600, not " + text);
    return seconds * 1000;
}

}  // namespace quorlin_host
