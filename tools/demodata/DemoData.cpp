/*
 * Builds a demo installation of practice data under a root folder, with deliberately uneven values
 * such as mixed phone shapes, missing fields and codes that point at nothing. generate() checks
 * the options, then for each practice makes a folder and calls writePractice. writePractice writes
 * the dictionary mwddf.add through BoundTables and then six tables bound to it, with providers,
 * carriers and patients before cases, because cases draw on their codes and chart numbers.
 * SharedData.add and its three tables follow in the root, the last one listing every practice
 * folder. Every random choice comes from one seeded Random passed by reference, so adding or
 * moving a draw changes everything drawn after it.
 */
#include "DemoData.h"
#include "AdtWriter.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <stdexcept>

namespace demodata {

namespace fs = std::filesystem;
using adt::Type;

namespace {

// Names in the system code page (Windows-1252): some carry accented letters.
const std::vector<std::string> lastNames = {
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez", "Martinez",
    "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "Martin",
    "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark", "Ramirez", "Lewis", "Robinson", "Walker",
    "Young", "Allen", "King", "Wright", "Scott", "Torres", "Nguyen", "Hill", "Flores", "Green", "Adams", "Nelson",
    "Baker", "Hall", "Rivera", "Campbell", "Mitchell", "Carter", "Roberts", "O'Brien", "O'Neill", "McDonald",
    "M\xfcller", "Pe\xf1" "a", "Nu\xf1" "ez", "Fran\xe7ois", "J\xf8rgensen", "Sch\xf6n", "Ib\xe1\xf1" "ez",
    "Van der Berg", "St. James", "Doe", "Kowalski", "Nakamura", "Okafor", "Haddad", "Rossi", "Dubois", "\xc5strom"};
const std::vector<std::string> maleNames = {
    "James", "John", "Robert", "Michael", "William", "David", "Richard", "Joseph", "Thomas", "Charles", "Daniel",
    "Matthew", "Anthony", "Mark", "Donald", "Steven", "Paul", "Andrew", "Joshua", "Kevin", "Brian", "George",
    "Jos\xe9", "Andr\xe9", "J\xfcrgen", "Ren\xe9", "Luis", "Carlos", "Omar", "Hiroshi"};
const std::vector<std::string> femaleNames = {
    "Mary", "Patricia", "Jennifer", "Linda", "Elizabeth", "Barbara", "Susan", "Jessica", "Sarah", "Karen",
    "Nancy", "Lisa", "Betty", "Margaret", "Sandra", "Ashley", "Dorothy", "Kimberly", "Emily", "Donna", "Michelle",
    "Zo\xeb", "Ren\xe9" "e", "Fran\xe7oise", "Ang\xe9lica", "Bj\xf6rk", "Mar\xed" "a", "Ana", "Yuki", "Amara"};
const std::vector<std::string> streets = {
    "Elm Street", "Oak Avenue", "Maple Drive", "Main Street", "Cedar Lane", "Pine Road", "Washington Blvd",
    "Lake Shore Dr", "Park Place", "Church Street", "Mill Road", "Sunset Blvd", "River Road", "High Street",
    "2nd Avenue", "Rue Saint-Andr\xe9", "Ca\xf1on Road"};
// A city with its state, the first three ZIP digits (zip() and the practice row append the rest)
// and its telephone area code, so a generated address and phone agree.
struct CityState {
    const char* city;
    const char* state;
    const char* zip3;
    const char* area;
};
const std::vector<CityState> cities = {
    {"Springfield", "IL", "627", "217"}, {"Chicago", "IL", "606", "312"}, {"Peoria", "IL", "616", "309"},
    {"Columbus", "OH", "432", "614"},    {"Dayton", "OH", "454", "937"},  {"Austin", "TX", "787", "512"},
    {"El Paso", "TX", "799", "915"},     {"Denver", "CO", "802", "303"},  {"Boise", "ID", "837", "208"},
    {"Portland", "OR", "972", "503"},    {"Albany", "NY", "122", "518"},  {"Miami", "FL", "331", "305"},
    {"Santa F\xe9", "NM", "875", "505"}, {"St. Louis", "MO", "631", "314"}};
// Prefixes joined directly to a city name, e.g. "Medicaid of " + "Peoria"; the trailing space is
// part of each entry.
const std::vector<std::string> carrierKinds = {
    "Blue Cross Blue Shield of ", "Medicare Part B ", "Medicaid of ", "United Health ", "Aetna ", "Cigna ",
    "Humana ", "Worker's Comp Fund of ", "Tricare ", "Mutual of "};
const std::vector<std::string> carrierTypes = {
    "Blue Cross/Shield", "Medicare", "Medicaid", "HMO", "PPO", "Commercial", "Worker's Comp", "Other",
    "Champus", "medicare", "", "WORKER'S COMP"};
const std::vector<std::string> practiceNames = {
    "Riverside Family Clinic", "Lakeside Pediatrics", "Cl\xed" "nica Santa Mar\xed" "a", "Northgate Internal Medicine",
    "Oak Hill Medical Group", "Sunrise Women's Health", "Valley Orthop\xe6" "dics", "Harbor Cardiology"};

class Random {
public:
    explicit Random(std::uint32_t seed) : rng_(seed) {}
    // rng_() % n gives 0 to n-1; n of zero or less returns 0 instead of dividing by zero.
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }
    std::string digits(int n)
    {
        std::string s;
        while (n-- > 0)
            s += static_cast<char>('0' + below(10));
        return s;
    }
    std::string alnum(int n)
    {
        // 23 letters (A to Z without I, O and Q) and ten digits; sizeof chars - 1 leaves out the
        // closing NUL, so below draws from 33 characters.
        static const char chars[] = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
        std::string s;
        while (n-- > 0)
            s += chars[below(sizeof chars - 1)];
        return s;
    }
    // Lets std::shuffle draw from the same stream, so shuffles also follow the seed.
    std::mt19937& engine() { return rng_; }

private:
    std::mt19937 rng_;
};

// A phone number written in one of the many shapes people type.
std::string phone(Random& r, const std::string& area)
{
    // The exchange runs from 200 to 999; below(9) picks one of nine shapes, one of which is empty.
    const std::string ex = std::to_string(200 + r.below(800)), line = r.digits(4);
    switch (r.below(9)) {
    case 0: return "(" + area + ")" + ex + "-" + line;
    case 1: return area + "-" + ex + "-" + line;
    case 2: return ex + "-" + line;
    case 3: return area + ex + line;
    case 4: return area + "." + ex + "." + line;
    case 5: return "1" + area + ex + line;
    case 6: return "(" + area + ") " + ex + "-" + line;
    case 7: return "";
    default: return area + " " + ex + " " + line;
    }
}

std::string zip(Random& r, const CityState& c)
{
    // The city's three digits plus two random ones; of ten outcomes two add a dashed ZIP+4, one is
    // empty, one appends four digits without a dash and six keep five digits.
    const std::string five = std::string(c.zip3) + r.digits(2);
    switch (r.below(10)) {
    case 0: case 1: return five + "-" + r.digits(4);
    case 2: return "";
    case 3: return five + r.digits(4);
    default: return five;
    }
}

std::string ssn(Random& r)
{
    // Area numbers 900-999 are never issued, so no real number is made up by chance.
    const std::string area = "9" + r.digits(2), group = r.digits(2), serial = r.digits(4);
    // Of twelve outcomes one is empty, one has no dashes, one is cut to eight digits and nine are
    // well formed.
    switch (r.below(12)) {
    case 0: return "";
    case 1: return area + group + serial;
    case 2: return area + "-" + group + "-" + serial.substr(0, 3); // eight digits: unusable
    default: return area + "-" + group + "-" + serial;
    }
}

adt::Cell birthDate(Random& r)
{
    // 3% get NULL; of the rest, 1% fall on 29 February of 1984 to 2012 in steps of four, all leap
    // years; otherwise the day stays within 1 to 28, which every month has, and the year runs 1925
    // to 2023.
    if (r.chance(3))
        return adt::null;
    if (r.chance(1))
        return adt::Date{1984 + 4 * r.below(8), 2, 29};
    return adt::Date{1925 + r.below(99), 1 + r.below(12), 1 + r.below(28)};
}

std::string upperLetters(const std::string& s, std::size_t n)
{
    // Keeps only ASCII letters, upper-cased, skipping apostrophes, spaces and bytes above 127,
    // then pads with 'X' if too few remain; "O'Brien" with n = 3 gives "OBR".
    std::string out;
    for (unsigned char c : s) {
        if (out.size() == n)
            break;
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c);
    }
    while (out.size() < n)
        out += 'X';
    return out;
}

std::string pad(int n, int width)
{
    // Zero-pads to width and never cuts: pad(7, 3) is "007", pad(1234, 2) stays "1234".
    std::string s = std::to_string(n);
    return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// Kept per patient so later patients can copy a household address and cases can point at chart
// numbers.
struct Person {
    std::string chart, last, first;
    bool female;
    CityState city;
    std::string street1, street2, zip;
};

// A table of the practice's dictionary: written in its folder and bound to the dictionary.
class BoundTables {
public:
    // The dictionary is written first because its object IDs are needed to bind each table; they
    // come back in the order of tables and are keyed here by file name.
    BoundTables(fs::path folder, const std::string& dictionary, std::vector<adt::DictionaryTable> tables)
        : folder_(std::move(folder)), dictionary_(dictionary)
    {
        const auto ids = adt::writeDictionary(folder_ / dictionary, tables);
        for (std::size_t i = 0; i < tables.size(); ++i)
            ids_[tables[i].fileName] = ids[i];
    }
    std::unique_ptr<adt::TableWriter> table(const std::string& fileName)
    {
        // Bound by a path relative to the table's folder; ids_.at throws for a file name the
        // dictionary does not list.
        auto w = std::make_unique<adt::TableWriter>(folder_ / fileName);
        w->bindToDictionary(".\\" + dictionary_, ids_.at(fileName));
        return w;
    }

private:
    fs::path folder_;
    std::string dictionary_;
    std::map<std::string, std::uint32_t> ids_;
};

void writePractice(const Options& o, Random& r, Practice& practice, int number)
{
    fs::create_directories(practice.folder);
    BoundTables tables(practice.folder, "mwddf.add",
                       {{"MWPAT", "mwpat.adt"}, {"MWOPT", "mwopt.adt"}, {"MWPRA", "mwpra.adt"}, {"MWCAS", "mwcas.adt"},
                        {"MWPHY", "mwphy.adt"}, {"MWINS", "mwins.adt"}});

    // Chosen by practice number rather than by r, so the practice's own address consumes no random
    // draws.
    const CityState home = cities[static_cast<std::size_t>(number) % cities.size()];

    {
        // Each table gets its own block, so its writer is destroyed right after write() and before
        // the next table starts.
        auto w = tables.table("mwopt.adt");
        w->addColumn("Data Version Number", Type::Character, 10)
            .addColumn("Default Place of Service", Type::Character, 2)
            .addColumn("Use Multilink Codes", Type::Logical)
            .addColumn("Date Modified", Type::Timestamp);
        // Time {8, 0} leaves seconds and milliseconds at zero: 08:00:00.000.
        w->addRow({o.dataVersion, "11", true, adt::Timestamp{{2012, 6, 1}, {8, 0}}});
        w->write();
    }
    {
        auto w = tables.table("mwpra.adt");
        w->addColumn("Practice Name", Type::Character, 50)
            .addColumn("Street 1", Type::Character, 30)
            .addColumn("Street 2", Type::Character, 30)
            .addColumn("City", Type::Character, 20)
            .addColumn("State", Type::Character, 2)
            .addColumn("Zip Code", Type::Character, 10)
            .addColumn("Phone", Type::Character, 14)
            .addColumn("Federal Tax ID", Type::Character, 15);
        // Every value follows from the number: practice 3 gets Columbus (3 % 14), "103 Main
        // Street", "Suite 203", zip "43201", phone "(614)555-0103" and tax ID "90-1000003".
        w->addRow({practice.name, std::to_string(100 + number) + " " + streets[static_cast<std::size_t>(number) % streets.size()],
                   "Suite " + std::to_string(200 + number), home.city, home.state, std::string(home.zip3) + "01",
                   "(" + std::string(home.area) + ")555-01" + pad(number, 2), "90-" + pad(1000000 + number, 7)});
        w->write();
    }

    std::vector<std::string> providerCodes;
    {
        auto w = tables.table("mwphy.adt");
        w->addColumn("Code", Type::Character, 5)
            .addColumn("Last Name", Type::Character, 20)
            .addColumn("First Name", Type::Character, 12)
            .addColumn("Middle Initial", Type::Character, 1)
            .addColumn("Credentials", Type::Character, 5)
            .addColumn("Inactive", Type::Logical);
        // Tags are added before any row, as the writer requires.
        if (o.indexes)
            w->addIndexTag("CODE", "Code");
        for (int i = 0; i < o.providers; ++i) {
            const bool female = r.chance(50);
            const std::string last = r.pick(lastNames);
            // Two letters of the last name and a three-digit sequence: provider 0 named Smith
            // becomes "SM001".
            const std::string code = upperLetters(last, 2) + pad(i + 1, 3);
            providerCodes.push_back(code);
            // Middle initial in 70% of rows; MD in 80%, otherwise DO or NP half each; Inactive
            // true in 10%.
            w->addRow({code, last, female ? r.pick(femaleNames) : r.pick(maleNames),
                       r.chance(70) ? std::string(1, static_cast<char>('A' + r.below(26))) : std::string(),
                       r.chance(80) ? "MD" : (r.chance(50) ? "DO" : "NP"), r.chance(10)});
        }
        w->write();
    }

    std::vector<std::string> carrierCodes;
    {
        auto w = tables.table("mwins.adt");
        w->addColumn("Code", Type::Character, 5)
            .addColumn("Name", Type::Character, 40)
            .addColumn("Street 1", Type::Character, 30)
            .addColumn("Street 2", Type::Character, 30)
            .addColumn("City", Type::Character, 20)
            .addColumn("State", Type::Character, 2)
            .addColumn("Zip Code", Type::Character, 10)
            .addColumn("Phone", Type::Character, 14)
            .addColumn("Extension", Type::Character, 5)
            .addColumn("Fax", Type::Character, 14)
            .addColumn("Type", Type::Character, 20)
            .addColumn("Plan Name", Type::Character, 30)
            .addColumn("Notes", Type::Memo);
        if (o.indexes)
            w->addIndexTag("CODE", "Code");
        for (int i = 0; i < o.carriers; ++i) {
            const CityState c = r.pick(cities);
            const std::string code = "C" + pad(i + 1, 4);
            carrierCodes.push_back(code);
            std::string name = r.pick(carrierKinds) + c.city;
            // Cut to fit the 40-character Name column.
            if (name.size() > 40)
                name.resize(40);
            // Notes hold a two-line CRLF memo for 15% of carriers and NULL otherwise.
            w->addRow({code, name, r.chance(50) ? "PO Box " + std::to_string(100 + r.below(9000))
                                                : std::to_string(1 + r.below(9999)) + " " + r.pick(streets),
                       r.chance(20) ? "Claims Dept." : "", c.city, c.state, zip(r, c), phone(r, "800"),
                       r.chance(30) ? r.digits(1 + r.below(5)) : "", r.chance(60) ? phone(r, c.area) : "",
                       r.pick(carrierTypes), r.chance(50) ? "Standard" : "",
                       r.chance(15) ? adt::Cell("Electronic claims since 2009.\r\nCall before sending paper claims.")
                                    : adt::Cell(adt::null)});
        }
        w->write();
    }

    // Patients: chart numbers of three letters of the last name, one of the first name and four digits.
    std::vector<Person> people;
    std::map<std::string, int> prefixes;
    {
        auto w = tables.table("mwpat.adt");
        w->addColumn("Chart Number", Type::Character, 8)
            .addColumn("Last Name", Type::Character, 25)
            .addColumn("First Name", Type::Character, 15)
            .addColumn("Middle Initial", Type::Character, 1)
            .addColumn("Street 1", Type::Character, 30)
            .addColumn("Street 2", Type::Character, 30)
            .addColumn("City", Type::Character, 20)
            .addColumn("State", Type::Character, 2)
            .addColumn("Zip Code", Type::Character, 10)
            .addColumn("Phone 1", Type::Character, 14)
            .addColumn("Phone 2", Type::Character, 14)
            .addColumn("Social Security Number", Type::Character, 11)
            .addColumn("Date of Birth", Type::Date)
            .addColumn("Sex", Type::Character, 6)
            .addColumn("Patient Type", Type::Character, 10)
            .addColumn("Date Created", Type::Timestamp)
            .addColumn("Notes", Type::Memo);
        if (o.indexes) {
            w->addIndexTag("CHART", "Chart Number");
            w->addIndexTag("LAST NAME", "Last Name", true);
        }
        for (int i = 0; i < o.patients; ++i) {
            Person p;
            p.female = r.chance(52);
            p.last = r.pick(lastNames);
            p.first = p.female ? r.pick(femaleNames) : r.pick(maleNames);
            // Members of a household share the address of an earlier patient.
            if (!people.empty() && r.chance(25)) {
                // A random earlier patient stands for the household: last name and address are
                // copied, while first name and sex stay this patient's own.
                const Person& h = people[static_cast<std::size_t>(r.below(static_cast<int>(people.size())))];
                p.last = h.last;
                p.city = h.city;
                p.street1 = h.street1;
                p.street2 = h.street2;
                p.zip = h.zip;
            } else {
                p.city = r.pick(cities);
                p.street1 = std::to_string(1 + r.below(9999)) + " " + r.pick(streets);
                p.street2 = r.chance(15) ? "Apt " + std::to_string(1 + r.below(40)) : "";
                p.zip = zip(r, p.city);
            }
            // Mary Smith gives prefix "SMIM"; the post-increment numbers each prefix from zero, so
            // her chart is "SMIM0000" and the next Mary Smith gets "SMIM0001", filling the
            // eight-character column.
            const std::string prefix = upperLetters(p.last, 3) + upperLetters(p.first, 1);
            p.chart = prefix + pad(prefixes[prefix]++, 4);
            const adt::Cell sex = r.chance(3) ? adt::Cell(adt::null) : adt::Cell(p.female ? "Female" : "Male");
            // Date Created falls in 2005 to 2012, between 08:00 and 17:59:59.999.
            w->addRow({p.chart, p.last, p.first,
                       r.chance(60) ? std::string(1, static_cast<char>('A' + r.below(26))) : std::string(),
                       p.street1, p.street2, p.city.city, p.city.state, p.zip, phone(r, p.city.area),
                       r.chance(30) ? phone(r, p.city.area) : "", ssn(r), birthDate(r), sex,
                       r.chance(90) ? "Patient" : "Guarantor",
                       adt::Timestamp{{2005 + r.below(8), 1 + r.below(12), 1 + r.below(28)},
                                      {8 + r.below(10), r.below(60), r.below(60), r.below(1000)}},
                       r.chance(5) ? adt::Cell("Prefers morning appointments.") : adt::Cell(adt::null)});
            practice.chartNumbers.push_back(p.chart);
            people.push_back(std::move(p));
        }
        w->write();
    }

    // Cases: most patients have one, some several, some none; case numbers are not in the table's order.
    {
        auto w = tables.table("mwcas.adt");
        w->addColumn("Case Number", Type::Integer)
            .addColumn("Chart Number", Type::Character, 8)
            .addColumn("Description", Type::Character, 40)
            .addColumn("Marital Status", Type::Character, 17)
            .addColumn("Assigned Provider", Type::Character, 5)
            .addColumn("Guarantor", Type::Character, 8)
            .addColumn("Insurance Carrier #1", Type::Character, 5)
            .addColumn("Insurance Carrier #2", Type::Character, 5)
            .addColumn("Group Number #1", Type::Character, 20)
            .addColumn("Group Number #2", Type::Character, 20)
            .addColumn("Insured #1", Type::Character, 8)
            .addColumn("Insured #2", Type::Character, 8)
            .addColumn("Insured Relationship #1", Type::Character, 10)
            .addColumn("Insured Relationship #2", Type::Character, 10)
            .addColumn("Policy Number #1", Type::Character, 20)
            .addColumn("Policy Number #2", Type::Character, 20)
            .addColumn("Accept Assignment #1", Type::Logical)
            .addColumn("Accept Assignment #2", Type::Logical)
            .addColumn("Policy #2 Crossover Claim", Type::Logical)
            .addColumn("Date Created", Type::Date);
        if (o.indexes) {
            w->addIndexTag("CHART", "Chart Number");
            w->addIndexTag("CASE", "Case Number");
        }
        // About one patient in ten, chosen at random, has no case.
        const int withCase = std::min(o.cases, o.patients - o.patients / 10);
        std::vector<int> patientOrder(static_cast<std::size_t>(o.patients));
        for (int i = 0; i < o.patients; ++i)
            patientOrder[static_cast<std::size_t>(i)] = i;
        std::shuffle(patientOrder.begin(), patientOrder.end(), r.engine());
        patientOrder.resize(static_cast<std::size_t>(withCase));
        std::vector<int> owners = patientOrder;
        // withCase > 0 ends the loop when there are no patients, since below(0) returns 0 and
        // would index an empty patientOrder; then no cases are written.
        for (int i = withCase; i < o.cases && withCase > 0; ++i)
            owners.push_back(patientOrder[static_cast<std::size_t>(r.below(withCase))]);
        // Shuffled so one patient's cases are scattered through the table rather than grouped.
        std::shuffle(owners.begin(), owners.end(), r.engine());
        std::vector<int> numbers(owners.size());
        for (std::size_t i = 0; i < numbers.size(); ++i)
            numbers[i] = static_cast<int>(i) + 1;
        std::shuffle(numbers.begin(), numbers.end(), r.engine());
        // Repeats weight the draw, "Single" coming up twice as often, and the lower-case and empty
        // entries keep values uneven.
        static const std::vector<std::string> marital = {
            "Married", "Single", "Single", "Divorced", "Widowed", "Legally Separated", "married", "", "Unknown"};
        static const std::vector<std::string> relations = {"Self", "Self", "Spouse", "Child", "child", "Other", ""};
        const auto otherChart = [&] { return people[static_cast<std::size_t>(r.below(static_cast<int>(people.size())))].chart; };
        // Out of 20: 12 give the patient's own chart, 5 another patient's, 2 empty and 1
        // "NOSUCH01", which no chart matches since charts end in four digits.
        const auto insured = [&](const Person& p) -> std::string {
            const int k = r.below(20);
            return k < 12 ? p.chart : k < 17 ? otherChart() : k < 19 ? "" : "NOSUCH01";
        };
        const auto carrier = [&]() -> std::string {
            if (carrierCodes.empty() || r.chance(4))
                return "ZZ999"; // a carrier that is not in mwins
            return r.pick(carrierCodes);
        };
        for (std::size_t i = 0; i < owners.size(); ++i) {
            const Person& p = people[static_cast<std::size_t>(owners[i])];
            const int g = r.below(20);
            // Out of 20: 12 the patient, 6 another patient, 1 empty and 1 "NOSUCH02".
            const std::string guarantor = g < 12 ? p.chart : g < 18 ? otherChart() : g < 19 ? "" : "NOSUCH02";
            // A second policy in 35% of cases that have a first and in 5% of those without, so
            // some cases hold only policy #2.
            const bool has1 = r.chance(80), has2 = r.chance(has1 ? 35 : 5);
            // With no providers, or in 3% of cases, the provider is empty or "XX999" half each;
            // otherwise a code from mwphy.
            const std::string provider =
                providerCodes.empty() || r.chance(3) ? (r.chance(50) ? "" : "XX999") : r.pick(providerCodes);
            w->addRow({numbers[i], p.chart, r.chance(50) ? "Annual physical" : "Follow-up visit " + std::to_string(i % 7),
                       r.pick(marital), provider, guarantor, has1 ? carrier() : "", has2 ? carrier() : "",
                       has1 ? "GRP-" + r.digits(1 + r.below(5)) : "", has2 ? r.alnum(6) : "",
                       has1 ? insured(p) : "", has2 ? insured(p) : "", has1 ? r.pick(relations) : "",
                       has2 ? r.pick(relations) : "", has1 ? r.alnum(9) : "", has2 ? r.alnum(3 + r.below(10)) : "",
                       r.chance(85), has2 ? adt::Cell(r.chance(70)) : adt::Cell(adt::null), r.chance(40),
                       adt::Date{2008 + r.below(5), 1 + r.below(12), 1 + r.below(28)}});
        }
        w->write();
    }
}

} // namespace

Installation generate(const Options& o)
{
    // Both checks run before anything is created, so bad options leave the root untouched.
    if (o.root.empty())
        throw std::runtime_error("no root data folder given");
    if (o.patients < 0 || o.cases < 0 || o.carriers < 0 || o.providers < 0 || o.practices < 0)
        throw std::runtime_error("counts must not be negative");
    // One generator serves all practices in turn, so practice 2's data depends on every draw made
    // for practice 1.
    Random r(o.seed);
    Installation inst;
    inst.root = fs::absolute(o.root);
    fs::create_directories(inst.root);

    for (int i = 0; i < o.practices; ++i) {
        Practice p;
        // Names cycle through the eight entries; from the ninth on a round number is added, so
        // index 8 is "Riverside Family Clinic 2", in folder DEMO09.
        p.name = practiceNames[static_cast<std::size_t>(i) % practiceNames.size()];
        if (i >= static_cast<int>(practiceNames.size()))
            p.name += " " + std::to_string(i / practiceNames.size() + 1);
        p.folder = inst.root / ("DEMO" + pad(i + 1, 2));
        writePractice(o, r, p, i + 1);
        inst.practices.push_back(std::move(p));
    }

    // The shared data: product versions, registration, and the list of practices.
    const auto ids = adt::writeDictionary(inst.root / "SharedData.add",
                                          {{"RGNPDS", "rgnpds.adt"}, {"RGINF", "rginf.adt"}, {"MWDBLIST", "mwdblist.adt"}});
    {
        // Written after all practices so mwdblist can list them; ids[0] to ids[2] follow the order
        // of the dictionary's list.
        adt::TableWriter w(inst.root / "rgnpds.adt");
        w.bindToDictionary(".\\SharedData.add", ids[0]);
        w.addColumn("Product", Type::Character, 30)
            .addColumn("Version", Type::Character, 20)
            .addColumn("Date Modified", Type::Timestamp);
        // The rows are out of version order: the row carrying o.medisoftVersion has the latest
        // Date Modified, while "17.0.0" is dated earlier.
        w.addRow({"Medisoft Advanced", "16.0.0", adt::Timestamp{{2010, 11, 2}, {14, 5, 0, 0}}});
        w.addRow({"Medisoft Advanced", o.medisoftVersion, adt::Timestamp{{2012, 6, 1}, {9, 30, 0, 0}}});
        w.addRow({"Medisoft Advanced", "17.0.0", adt::Timestamp{{2011, 12, 1}, {10, 0, 0, 0}}});
        w.write();
    }
    {
        adt::TableWriter w(inst.root / "rginf.adt");
        w.bindToDictionary(".\\SharedData.add", ids[1]);
        w.addColumn("Registered To", Type::Character, 60)
            .addColumn("Serial Number", Type::Character, 20)
            .addColumn("Installed", Type::Date);
        // The seed's last five decimal digits, zero-padded: seed 42 gives "DEMO-00042".
        w.addRow({"Demo Installation", "DEMO-" + pad(static_cast<int>(o.seed % 100000), 5), adt::Date{2012, 6, 1}});
        w.write();
    }
    {
        adt::TableWriter w(inst.root / "mwdblist.adt");
        w.bindToDictionary(".\\SharedData.add", ids[2]);
        w.addColumn("DataSet Name", Type::Character, 60).addColumn("Data Path", Type::Character, 255);
        for (const Practice& p : inst.practices)
            w.addRow({p.name, platform::pathText(p.folder)});
        w.write();
    }
    return inst;
}

} // namespace demodata
