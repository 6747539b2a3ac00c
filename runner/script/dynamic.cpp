// Postman's dynamic variables.
#include "dynamic.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <utility>

#include "iso_time.h"

namespace runner {
namespace {

using Rng = std::mt19937_64;
using List = std::vector<const char *>;

// The modulo maps one draw from the engine to an index below the list's size, so the list must not
// be empty: size 0 would divide by zero. Returning std::string rather than the stored pointer
// matters to the callers, which join the result to plain literals with +, and two char pointers
// cannot be added.
std::string pick(Rng &r, const List &list) { return list[r() % list.size()]; }

// Both ends are included, hence the + 1: between(r, 0, 1000) has 1001 possible results. The
// remainder is taken unsigned and cast back to long before lo is added, so a negative lo works:
// with -900000 and 900000 a remainder of 0 gives -900000 and 1800000 gives 900000. hi must not be
// below lo. The date generators pass 365 * 86400000 = 31536000000, which needs a 64-bit long.
long between(Rng &r, long lo, long hi) { return lo + static_cast<long>(r() % static_cast<unsigned long>(hi - lo + 1)); }

// Draws each digit separately and keeps the result as text, so leading zeros survive: digits(r, 4)
// can return "0042". Formatting one random number instead would lose them and change the length
// that phone and account numbers depend on. A count of 0 gives an empty string.
std::string digits(Rng &r, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + r() % 10);
    return out;
}

// Copying the set into a std::string gives its length without the terminating zero, so the
// terminator cannot be drawn. The set must hold at least one character whenever n is above 0. A
// character listed twice would come up twice as often.
std::string chars(Rng &r, int n, const char *set) {
    std::string alphabet = set, out;
    for (int i = 0; i < n; ++i) out += alphabet[r() % alphabet.size()];
    return out;
}

// Gives lower-case digits, n characters and not n bytes: a MAC address byte is hex(r, 2).
// random_uuid relies on the lower case, since the variant digit it writes over the result is lower
// case too.
std::string hex(Rng &r, int n) { return chars(r, n, "0123456789abcdef"); }

// Changes the first character when it is an ASCII lower-case letter and leaves the rest alone,
// without consulting the locale. The argument is a copy, so the caller's string is untouched, and
// the empty check comes first so that s[0] is not examined on an empty string.
std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Keeps trailing zeros, so 12.5 with 2 places becomes "12.50". Callers draw a whole number and
// divide it: 1999 / 100.0 gives the price "19.99" and 123456 / 10000.0 the latitude "12.3456".
// Since the draw is already on the grid of the last decimal, nothing is lost in rounding and both
// ends of the range can occur. The star in the format takes the precision from the argument before
// the value.
std::string fixed(double v, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, v);
    return text;
}

// The lists hold pointers to string literals, which live as long as the program, so no ownership
// is involved. The vectors themselves are filled during start-up, before main in the usual case,
// and the generators read them when they run, so values should not be requested from another
// global's initialiser. First names also feed domain_word, user names, cities and streets, so
// entries should stay plain ASCII letters without spaces.
const List kFirst = {"Ada", "Alan", "Grace", "Linus", "Margaret", "Ken", "Barbara", "Dennis", "Edsger", "Frances",
                     "Stanton", "Zoey", "Ima", "Kenyatta", "Jennifer", "Theodora", "Dessie", "Ansley"};
// Used for people, companies, street addresses and the second half of user names. An entry with a
// space or an apostrophe would end up inside e-mail addresses through user_name.
const List kLast = {"Lovelace", "Turing", "Hopper", "Torvalds", "Hamilton", "Thompson", "Liskov", "Ritchie",
                    "Dijkstra", "Allen", "Sawayn", "Moen", "Conroy", "Wolff", "Deckow", "Connelly", "Wilderman"};
// Entries are lower case and single words: lorem_sentence raises the first letter itself, and the
// slug generator joins three of them with hyphens, where a space would break the slug.
const List kLorem = {"lorem",   "ipsum",  "dolor", "sit",   "amet",     "consectetur", "adipisci", "velit",
                     "sed",     "quia",   "non",   "numquam", "eius",   "modi",        "tempora",  "incidunt",
                     "ut",      "labore", "et",    "dolore", "magnam",  "aliquam",     "quaerat",  "voluptatem",
                     "odit",    "iure",   "vero",  "libero", "nihil",   "laborum",     "omnis",    "iusto"};
// Some entries start with a capital, such as "Hampshire". The word generators return them as
// stored, while file_name turns them to lower case first.
const List kWords = {"bandwidth", "array", "protocol", "matrix", "pixel", "circuit", "driver", "monitor", "system",
                     "panel", "Hampshire", "installation", "Accountability", "Maryland", "synergy", "portal"};
const List kHackerAdjectives = {"auxiliary", "primary", "back-end", "digital", "open-source", "virtual", "cross-platform",
                                "redundant", "online", "haptic", "multi-byte", "bluetooth", "wireless", "1080p",
                                "neural", "optical", "solid state", "mobile"};
const List kHackerNouns = {"driver", "protocol", "bandwidth", "panel", "microchip", "program", "port", "card", "array",
                           "interface", "system", "sensor", "firewall", "hard drive", "pixel", "alarm", "feed",
                           "monitor", "application", "transmitter", "bus", "circuit", "capacitor", "matrix"};
// Verbs stand in their base form because the phrase generator puts them after "Try to" and "maybe
// it will".
const List kHackerVerbs = {"back up", "bypass", "hack", "override", "compress", "copy", "navigate", "index",
                           "connect", "generate", "quantify", "calculate", "synthesize", "input", "transmit",
                           "program", "reboot", "parse"};
// This list does not run parallel to kHackerVerbs: it has 16 entries against 18, with no form for
// "input" or "reboot". The same index therefore does not lead to the same verb in both.
const List kHackerIngVerbs = {"backing up", "bypassing", "hacking", "overriding", "compressing", "copying",
                              "navigating", "indexing", "connecting", "generating", "quantifying", "calculating",
                              "synthesizing", "transmitting", "programming", "parsing"};
const List kAbbreviations = {"ADP", "AGP", "AI", "API", "ASCII", "CLI", "COM", "CSS", "DNS", "EXE", "FTP", "GB",
                             "HDD", "HEX", "HTTP", "IB", "IP", "JBOD", "JSON", "OCR", "PCI", "PNG", "RAM", "RSS",
                             "SAS", "SCSI", "SDD", "SMS", "SMTP", "SQL", "SSD", "SSL", "TCP", "THX", "TLS", "UDP",
                             "USB", "UTF8", "VGA", "XML", "XSS"};
// Lower case, since the city generator glues a suffix straight onto a first name: "Ada" and
// "ville" become "Adaville". Prefixes are separate words and keep their capital.
const List kCitySuffixes = {"town", "ton", "land", "ville", "berg", "burgh", "borough", "bury", "view", "port", "mouth",
                            "stad", "furt", "chester", "fort", "haven", "side", "shire"};
const List kCityPrefixes = {"North", "East", "West", "South", "New", "Lake", "Port"};
// Capitalised, unlike the city suffixes, because a street suffix follows the name as its own word:
// "Grace Avenue".
const List kStreetSuffixes = {"Alley", "Avenue", "Branch", "Bridge", "Brook", "Burg", "Bypass", "Camp", "Canyon",
                              "Cape", "Causeway", "Center", "Circle", "Cliff", "Club", "Common", "Corner", "Course",
                              "Court", "Cove", "Creek", "Crossing", "Drive", "Estate", "Expressway", "Extension",
                              "Falls", "Field", "Forest", "Fork", "Freeway", "Garden", "Gateway", "Glen", "Green",
                              "Grove", "Harbor", "Heights", "Highway", "Hill", "Island", "Junction", "Knoll", "Lake",
                              "Landing", "Lane", "Light", "Loop", "Manor", "Meadow", "Mill", "Mission", "Motorway",
                              "Mount", "Mountain", "Parkway", "Pass", "Path", "Pike", "Pine", "Place", "Plain",
                              "Plaza", "Point", "Port", "Prairie", "Ranch", "Ridge", "River", "Road", "Route", "Row",
                              "Run", "Square", "Station", "Stream", "Street", "Summit", "Terrace", "Trail", "Tunnel",
                              "Turnpike", "Valley", "Via", "View", "Village", "Ville", "Vista", "Walk", "Way", "Wells"};
const List kCountries = {"Afghanistan", "Albania", "Algeria", "Argentina", "Australia", "Austria", "Belgium",
                         "Brazil", "Bulgaria", "Canada", "Chile", "China", "Colombia", "Denmark", "Ecuador",
                         "Egypt", "Estonia", "Finland", "France", "Germany", "Greece", "India", "Ireland", "Italy",
                         "Japan", "Kenya", "Mexico", "Norway", "Peru", "Poland", "Portugal", "Sierra Leone",
                         "Spain", "Sweden", "Switzerland", "Thailand", "Uruguay", "Vietnam"};
// The bank identifier generator puts one of these in the middle of its result, so an entry must be
// two capital letters to keep that result at eight characters. The list is not aligned with
// kCountries; a country and a code drawn for the same request need not belong together.
const List kCountryCodes = {"AD", "AE", "AF", "AR", "AT", "AU", "BE", "BG", "BR", "CA", "CH", "CL", "CN", "CO",
                            "DE", "DK", "EC", "EE", "EG", "ES", "FI", "FR", "GB", "GR", "IE", "IN", "IT", "JP",
                            "KE", "MX", "NO", "PE", "PL", "PT", "SE", "TH", "US", "UY", "VN"};
const List kColors = {"red", "green", "blue", "yellow", "purple", "mint green", "teal", "white", "black", "orange",
                      "pink", "grey", "maroon", "violet", "turquoise", "tan", "sky blue", "salmon", "plum",
                      "orchid", "olive", "magenta", "lime", "ivory", "indigo", "gold", "fuchsia", "cyan", "azure",
                      "lavender", "silver"};
const List kDepartments = {"Books", "Movies", "Music", "Games", "Electronics", "Computers", "Home", "Garden",
                           "Tools", "Grocery", "Health", "Beauty", "Toys", "Kids", "Baby", "Clothing", "Shoes",
                           "Jewelery", "Sports", "Outdoors", "Automotive", "Industrial"};
const List kProductAdjectives = {"Small", "Ergonomic", "Rustic", "Intelligent", "Gorgeous", "Incredible", "Fantastic",
                                 "Practical", "Sleek", "Awesome", "Generic", "Handcrafted", "Handmade", "Licensed",
                                 "Refined", "Unbranded", "Tasty"};
const List kProductMaterials = {"Steel", "Wooden", "Concrete", "Plastic", "Cotton", "Granite", "Rubber", "Metal",
                                "Soft", "Fresh", "Frozen"};
const List kProducts = {"Chair", "Car", "Computer", "Keyboard", "Mouse", "Bike", "Ball", "Gloves", "Pants", "Shirt",
                        "Table", "Shoes", "Hat", "Towels", "Soap", "Tuna", "Chicken", "Fish", "Cheese", "Bacon",
                        "Pizza", "Salad", "Sausages", "Chips"};
// These follow a last name after a single space, which is why "and Sons" carries its own "and":
// "Turing and Sons".
const List kCompanySuffixes = {"Inc", "and Sons", "LLC", "Group"};
// The catch phrase generator joins an adjective, a descriptor and a noun in that order, for
// example "Robust modular hub". The capital at the start of the phrase comes from this list, so
// new entries should have one too.
const List kCatchAdjectives = {"Adaptive", "Advanced", "Ameliorated", "Assimilated", "Automated", "Balanced",
                               "Business-focused", "Centralized", "Cloned", "Compatible", "Configurable",
                               "Cross-platform", "Customer-focused", "Decentralized", "Digitized", "Distributed",
                               "Diverse", "Enhanced", "Ergonomic", "Exclusive", "Expanded", "Extended", "Face to face",
                               "Focused", "Front-line", "Fully-configurable", "Innovative", "Integrated",
                               "Intuitive", "Managed", "Multi-layered", "Networked", "Open-source", "Optimized",
                               "Organic", "Persistent", "Proactive", "Programmable", "Realigned", "Reduced",
                               "Re-engineered", "Robust", "Seamless", "Secured", "Streamlined", "Synchronised",
                               "Total", "Universal", "Upgradable", "User-centric", "Versatile", "Virtual", "Visionary"};
const List kCatchDescriptors = {"24 hour", "24/7", "3rd generation", "4th generation", "5th generation", "6th generation",
                                "actuating", "analyzing", "asymmetric", "asynchronous", "attitude-oriented",
                                "bandwidth-monitored", "bi-directional", "bifurcated", "bottom-line",
                                "clear-thinking", "client-driven", "client-server", "coherent", "cohesive",
                                "composite", "context-sensitive", "contextually-based", "content-based",
                                "dedicated", "demand-driven", "didactic", "directional", "discrete", "disintermediate",
                                "dynamic", "eco-centric", "empowering", "encompassing", "even-keeled", "executive",
                                "explicit", "exuding", "fault-tolerant", "foreground", "fresh-thinking", "full-range",
                                "global", "grid-enabled", "heuristic", "high-level", "holistic", "homogeneous",
                                "human-resource", "hybrid", "impactful", "incremental", "intangible", "interactive",
                                "intermediate", "leading edge", "local", "logistical", "maximized", "methodical",
                                "mission-critical", "mobile", "modular", "motivating", "multimedia", "multi-state",
                                "multi-tasking", "national", "needs-based", "neutral", "next generation",
                                "non-volatile", "object-oriented", "optimal", "optimizing", "radical", "real-time",
                                "reciprocal", "regional", "responsive", "scalable", "secondary", "solution-oriented",
                                "stable", "static", "systematic", "systemic", "system-worthy", "tangible", "tertiary",
                                "transitional", "uniform", "upward-trending", "user-facing", "value-added",
                                "web-enabled", "well-modulated", "zero administration", "zero defect",
                                "zero tolerance"};
const List kCatchNouns = {"ability", "access", "adapter", "algorithm", "alliance", "analyzer", "application",
                          "approach", "architecture", "archive", "artificial intelligence", "array", "attitude",
                          "benchmark", "budgetary management", "capability", "capacity", "challenge", "circuit",
                          "collaboration", "complexity", "concept", "conglomeration", "contingency", "core",
                          "customer loyalty", "database", "data-warehouse", "definition", "emulation", "encoding",
                          "encryption", "extranet", "firmware", "flexibility", "focus group", "forecast", "frame",
                          "framework", "function", "functionalities", "Graphic Interface", "groupware",
                          "Graphical User Interface", "hardware", "help-desk", "hierarchy", "hub", "implementation",
                          "info-mediaries", "infrastructure", "initiative", "installation", "instruction set",
                          "interface", "internet solution", "intranet", "knowledge user", "knowledge base",
                          "local area network", "leverage", "matrices", "matrix", "methodology", "middleware",
                          "migration", "model", "moderator", "monitoring", "moratorium", "neural-net",
                          "open architecture", "open system", "orchestration", "paradigm", "parallelism", "policy",
                          "portal", "pricing structure", "process improvement", "product", "productivity",
                          "project", "projection", "protocol", "secured line", "service-desk", "software",
                          "solution", "standardization", "strategy", "structure", "success", "superstructure",
                          "support", "synergy", "system engine", "task-force", "throughput", "time-frame", "toolset",
                          "utilisation", "website", "workforce"};
const List kBsAdjectives = {"clicks-and-mortar", "value-added", "vertical", "proactive", "robust", "revolutionary",
                            "scalable", "leading-edge", "innovative", "intuitive", "strategic", "e-business",
                            "mission-critical", "sticky", "one-to-one", "24/7", "end-to-end", "global", "B2B", "B2C",
                            "granular", "frictionless", "virtual", "viral", "dynamic", "24/365", "best-of-breed",
                            "killer", "magnetic", "bleeding-edge", "web-enabled", "interactive", "dot-com", "sexy",
                            "back-end", "real-time", "efficient", "front-end", "distributed", "seamless",
                            "extensible", "turn-key", "world-class", "open-source", "cross-platform", "cross-media",
                            "synergistic", "bricks-and-clicks", "out-of-the-box", "enterprise", "integrated",
                            "impactful", "wireless", "transparent", "next-generation", "cutting-edge",
                            "user-centric", "visionary", "customized", "ubiquitous", "plug-and-play",
                            "collaborative", "compelling", "holistic", "rich"};
// Despite standing second among the three lists, these verbs open the phrase: verb, adjective,
// noun, as in "scale robust markets".
const List kBsBuzz = {"implement", "utilize", "integrate", "streamline", "optimize", "evolve", "transform", "embrace",
                      "enable", "orchestrate", "leverage", "reinvent", "aggregate", "architect", "enhance",
                      "incentivize", "morph", "empower", "envisioneer", "monetize", "harness", "facilitate", "seize",
                      "disintermediate", "synergize", "strategize", "deploy", "brand", "grow", "target",
                      "syndicate", "synthesize", "deliver", "mesh", "incubate", "engage", "maximize", "benchmark",
                      "expedite", "reintermediate", "whiteboard", "visualize", "repurpose", "innovate", "scale",
                      "unleash", "drive", "extend", "engineer", "revolutionize", "generate", "exploit",
                      "transition", "e-enable", "iterate", "cultivate", "matrix", "productize", "redefine",
                      "recontextualize"};
const List kBsNouns = {"synergies", "web-readiness", "paradigms", "markets", "partnerships", "infrastructures",
                       "platforms", "initiatives", "channels", "eyeballs", "communities", "ROI", "solutions",
                       "e-tailers", "e-services", "action-items", "portals", "niches", "technologies", "content",
                       "vortals", "supply-chains", "convergence", "relationships", "architectures", "interfaces",
                       "e-markets", "e-commerce", "systems", "bandwidth", "infomediaries", "models", "mindshare",
                       "deliverables", "users", "schemas", "networks", "applications", "metrics", "e-business",
                       "functionalities", "experiences", "web services", "methodologies"};
const List kDbColumns = {"id", "title", "name", "email", "phone", "token", "group", "category", "password", "comment",
                         "avatar", "status", "createdAt", "updatedAt"};
const List kDbTypes = {"int", "varchar", "text", "date", "datetime", "tinyint", "time", "timestamp", "smallint",
                       "mediumint", "bigint", "decimal", "float", "double", "real", "bit", "boolean", "serial",
                       "blob", "binary", "enum", "set", "geometry", "point"};
const List kDbCollations = {"utf8_unicode_ci", "utf8_general_ci", "utf8_bin", "ascii_bin", "ascii_general_ci",
                            "cp1250_bin", "cp1250_general_ci"};
const List kDbEngines = {"InnoDB", "MyISAM", "MEMORY", "CSV", "BLACKHOLE", "ARCHIVE"};
const List kMonths = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                      "October", "November", "December"};
const List kWeekdays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The generator appends " Account" to the entry, giving "Savings Account", so the word must not be
// repeated here.
const List kAccountNames = {"Checking", "Savings", "Money Market", "Investment", "Home Loan", "Credit Card",
                            "Auto Loan", "Personal Loan"};
const List kTransactionTypes = {"deposit", "withdrawal", "payment", "invoice"};
// Codes and names are written in the same order, twelve of each, but every variable draws its own
// index, so a code and a name in one request can belong to different currencies. The symbol list
// has seven entries and does not line up with either.
const List kCurrencyCodes = {"USD", "EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NOK", "SEK", "PLN", "INR", "BRL"};
const List kCurrencyNames = {"US Dollar", "Euro", "Pound Sterling", "Yen", "Swiss Franc", "Canadian Dollar",
                             "Australian Dollar", "Norwegian Krone", "Swedish Krona", "Zloty", "Indian Rupee",
                             "Brazilian Real"};
// The hex escapes fix the exact bytes, whatever encoding the compiler assumes for the source.
// Those entries are longer than one byte, so code that measures the result counts bytes and not
// characters.
const List kCurrencySymbols = {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA8", "\xE2\x82\xB9", "\xE2\x82\xA9"};
// Two letters each, as the generator builds one shape for every country: two letters, two digits,
// four capitals and twenty digits, 28 characters in all. The two digits after the country are
// drawn at random and not calculated from the rest.
const List kIbanCountries = {"AZ", "DE", "FR", "GB", "NL", "ES", "IT", "BE", "PT", "NO"};
// Prefixes and suffixes have their own variables. The full name generator does not add them and
// returns a first and a last name alone.
const List kPrefixes = {"Mr.", "Mrs.", "Ms.", "Miss", "Dr."};
const List kNameSuffixes = {"Jr.", "Sr.", "I", "II", "III", "IV", "V", "MD", "DDS", "PhD", "DVM"};
// "Dynamic" appears twice, so it comes up in 2 of 22 draws and every other entry in 1 of 22.
// Repeating an entry is how a list like this gives weight to a value, since pick treats all
// positions alike.
const List kJobDescriptors = {"Lead", "Senior", "Direct", "Corporate", "Dynamic", "Future", "Product", "National",
                              "Regional", "District", "Central", "Global", "Customer", "Investor", "Dynamic",
                              "International", "Legacy", "Forward", "Internal", "Human", "Chief", "Principal"};
const List kJobAreas = {"Solutions", "Program", "Brand", "Security", "Research", "Marketing", "Directives",
                        "Implementation", "Integration", "Functionality", "Response", "Paradigm", "Tactics",
                        "Identity", "Markets", "Group", "Division", "Applications", "Optimization", "Operations",
                        "Infrastructure", "Intranet", "Communications", "Web", "Branding", "Quality", "Assurance",
                        "Mobility", "Accounts", "Factors", "Creative", "Configuration", "Accountability",
                        "Interactions", "Usability", "Metrics"};
const List kJobTypes = {"Supervisor", "Associate", "Executive", "Liaison", "Officer", "Manager", "Engineer",
                        "Specialist", "Director", "Coordinator", "Administrator", "Architect", "Analyst",
                        "Designer", "Planner", "Orchestrator", "Technician", "Developer", "Producer", "Consultant",
                        "Assistant", "Facilitator", "Agent", "Representative", "Strategist"};
// Stored without the dot, which domain_name adds between the word and the suffix.
const List kDomainSuffixes = {"com", "biz", "info", "name", "net", "org"};
const List kFreeEmail = {"gmail.com", "yahoo.com", "hotmail.com"};
// These domains are reserved for documentation, which sets them apart from the mail providers in
// kFreeEmail.
const List kExampleEmail = {"example.org", "example.com", "example.net"};
const List kLocales = {"af", "am", "an", "ar", "ast", "az", "be", "bg", "bh", "bn", "br", "bs", "ca", "ceb", "ckb",
                       "co", "cs", "cy", "da", "de", "el", "en", "eo", "es", "et", "eu", "fa", "fi", "fil", "fo",
                       "fr", "fy", "ga", "gd", "gl", "gn", "gu", "ha", "haw", "he", "hi", "hmn", "hr", "ht", "hu",
                       "hy", "ia", "id", "ig", "is", "it", "ja", "jv", "ka", "kk", "km", "kn", "ko", "ku", "ky",
                       "la", "lb", "ln", "lo", "lt", "lv", "mg", "mi", "mk", "ml", "mn", "mo", "mr", "ms", "mt",
                       "my", "nb", "ne", "nl", "nn", "no", "ny", "oc", "om", "or", "pa", "pl", "ps", "pt", "qu",
                       "rm", "ro", "ru", "sd", "sh", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "st", "su",
                       "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "to", "tr", "tt", "tw", "ug", "uk", "ur",
                       "uz", "vi", "wa", "xh", "yi", "yo", "zh", "zu"};
// No entry ends in a slash, since the file path generator puts one between directory and file
// name: "/var/log" gives "/var/log/pixel_ada.pdf".
const List kDirectories = {"/Applications", "/bin", "/boot", "/dev", "/etc", "/etc/mail", "/home", "/home/user",
                           "/lib", "/Library", "/media", "/mnt", "/net", "/opt", "/opt/bin", "/opt/lib", "/private",
                           "/private/tmp", "/proc", "/root", "/sbin", "/srv", "/sys", "/System", "/tmp", "/Users",
                           "/usr", "/usr/bin", "/usr/lib", "/usr/local/bin", "/usr/share", "/var", "/var/log",
                           "/var/tmp"};
// Types and extensions are drawn from separate lists without any link, so a MIME type and a file
// extension in one request need not describe the same format.
const List kMimeTypes = {"application/json", "application/pdf", "application/xml", "application/zip", "text/plain",
                         "text/html", "text/csv", "image/png", "image/jpeg", "image/gif", "audio/mpeg", "video/mp4",
                         "model/vrml", "font/woff2"};
const List kFileTypes = {"application", "audio", "font", "image", "message", "model", "multipart", "text", "video"};
const List kCommonFileTypes = {"video", "audio", "image", "text", "application"};
// Extensions are kept without a dot; file_name writes it.
const List kFileExts = {"json", "pdf", "xml", "zip", "txt", "html", "csv", "png", "jpeg", "gif", "mp3", "mp4",
                        "wrl", "woff2", "dna", "vob", "odt"};
const List kCommonFileExts = {"pdf", "mpeg", "wav", "png", "jpeg", "gif", "mp4", "mp2", "m1v", "jpe", "htm", "html",
                              "txt", "m2v"};
const List kImageCategories = {"abstract", "animals", "business", "cats", "city", "food", "nightlife", "fashion",
                               "people", "nature", "sports", "technics", "transport"};
const List kAgents = {"Mozilla/5.0 (Windows NT 6.3; Win64; x64; rv:9.1) Gecko/20100101 Firefox/9.1.4",
                      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
                      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
                      "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; Trident/6.0)"};

// The wrappers tie a name to its list in one place, so the composed generators below do not refer
// to kFirst and kLast themselves.
std::string first_name(Rng &r) { return pick(r, kFirst); }
std::string last_name(Rng &r) { return pick(r, kLast); }

// Words are drawn independently and may repeat. The separator goes in front of every word but the
// first, which avoids a trailing space, and a count of 0 returns an empty string.
std::string lorem_words(Rng &r, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + pick(r, kLorem);
    return out;
}

// Three to ten words, capital first and full stop last: the draw "dolor", "sit", "amet" becomes
// "Dolor sit amet." The capital is applied to the joined text, so just the first word changes.
std::string lorem_sentence(Rng &r) { return capitalised(lorem_words(r, static_cast<int>(between(r, 3, 10)))) + "."; }

// The separator is a parameter because paragraphs use a space and the lines generator a newline.
// It stands between sentences, with none after the last one.
std::string lorem_sentences(Rng &r, int n, const char *sep) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? sep : "") + lorem_sentence(r);
    return out;
}

// Three to six sentences, so between 9 and 60 words.
std::string lorem_paragraph(Rng &r) { return lorem_sentences(r, static_cast<int>(between(r, 3, 6)), " "); }

// Builds one of three forms, such as "Ada42", "Ada.Turing" or "Ada_Turing7". Both names are drawn
// up front, which fixes their order and means the first form uses up a last name it does not show.
std::string user_name(Rng &r) {
    std::string first = first_name(r), last = last_name(r);
    switch (r() % 3) {
        // The number has no padding, so it adds one or two digits.
        case 0: return first + std::to_string(between(r, 0, 99));
        // Indexing the literal picks a single character, an underscore for 0 and a dot for 1. It
        // joins as a character because the left operand is already a std::string.
        case 1: return first + "_." [r() % 2] + last;
        default: return first + "_." [r() % 2] + last + std::to_string(between(r, 0, 99));
    }
}

// Host names are conventionally lower case, so a first name is folded letter by letter: "Grace"
// becomes "grace". The range test handles ASCII letters and leaves other bytes as they are,
// independent of the locale.
std::string domain_word(Rng &r) {
    std::string s = first_name(r);
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// One label and a suffix, such as "grace.org". The same result serves as the host in the URL
// generator.
std::string domain_name(Rng &r) { return domain_word(r) + "." + pick(r, kDomainSuffixes); }

// A date as JavaScript's Date.prototype.toString() writes it, in local time:
// "Wed Dec 30 2026 10:59:11 GMT+0000 (Coordinated Universal Time)".
std::string js_date(std::chrono::system_clock::time_point t) {
    // A time_t on POSIX systems counts whole seconds, so the milliseconds the date generators work
    // with do not show in the text.
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // Fills the local tm given by pointer, unlike localtime, which returns a shared buffer that
    // another thread could overwrite. The result follows the time zone of the process, so the same
    // instant reads differently on machines set to different zones.
    localtime_r(&secs, &tm);
    char text[64], zone[16], name[64];
    std::strftime(text, sizeof text, "%a %b %d %Y %H:%M:%S", &tm);
    // The offset comes with its sign and no colon, for example "+0000", so it can follow " GMT"
    // directly.
    std::strftime(zone, sizeof zone, "%z", &tm);
    std::strftime(name, sizeof name, "%Z", &tm);
    std::string zone_name = name;
    // strftime gives the abbreviation of the zone. The long name is filled in for these two
    // abbreviations; any other zone keeps its short form between the brackets, for example
    // "(CET)".
    if (zone_name == "UTC" || zone_name == "GMT") zone_name = "Coordinated Universal Time";
    return std::string(text) + " GMT" + zone + " (" + zone_name + ")";
}

// Each of the four parts covers 0 to 255 with no exclusions, so private, loopback and broadcast
// addresses can come up.
std::string ip4(Rng &r) {
    return std::to_string(r() % 256) + "." + std::to_string(r() % 256) + "." + std::to_string(r() % 256) + "." +
           std::to_string(r() % 256);
}

// Gives names such as "hampshire_ada.pdf". The caller chooses the extension list, which is how the
// general and the common file name variables share this code.
std::string file_name(Rng &r, const List &exts) {
    std::string word = pick(r, kWords);
    // Needed because kWords mixes cases; domain_word already returns lower case, so the whole stem
    // ends up uniform.
    for (char &c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return word + "_" + domain_word(r) + "." + pick(r, exts);
}

// An empty category leaves out the extra path segment, slash included: "cats" ends the address in
// "/640/480/cats", while no category ends it in "/640/480".
std::string image_url(const std::string &category) {
    return "http://placeimg.com/640/480" + (category.empty() ? "" : "/" + category);
}

using Generator = std::function<std::string(Rng &)>;

// Returns the single table that both public lookups are built on, so a new variable needs one
// entry here and nothing else. Names include the leading dollar sign. Keep them unique: for a
// duplicate, dynamic_value would use the first entry while dynamic_names would list both.
const std::vector<std::pair<std::string, Generator>> &generators() {
    using namespace std::chrono;
    // Built on the first call and constant afterwards, which dynamic_value depends on because it
    // keeps pointers to the generators inside. The lambdas capture nothing and take their
    // randomness from the engine passed in. Generators with an unnamed parameter leave the engine
    // alone: $timestamp and $isoTimestamp read the clock, the first in whole seconds and the
    // second from milliseconds, and the image variables return fixed addresses.
    static const std::vector<std::pair<std::string, Generator>> table = {
        {"$guid", [](Rng &r) { return random_uuid(r); }},
        {"$timestamp", [](Rng &) { return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()); }},
        {"$isoTimestamp", [](Rng &) { return util::iso_time(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()); }},
        {"$randomInt", [](Rng &r) { return std::to_string(between(r, 0, 1000)); }},
        {"$randomPhoneNumber", [](Rng &r) { return digits(r, 3) + "-" + digits(r, 3) + "-" + digits(r, 4); }},
        {"$randomPhoneNumberExt", [](Rng &r) { return digits(r, 2) + "-" + digits(r, 3) + "-" + digits(r, 3) + "-" + digits(r, 4); }},
        {"$randomLocale", [](Rng &r) { return pick(r, kLocales); }},
        {"$randomWords", [](Rng &r) {
             std::string out;
             // The count, 2 to 5, is drawn once in the loop's initialiser. Drawing it in the
             // condition would pick a new limit on every pass and skew the length.
             for (long i = 0, n = between(r, 2, 5); i < n; ++i) out += (i ? " " : "") + pick(r, kWords);
             return out;
         }},
        {"$randomFilePath", [](Rng &r) { return pick(r, kDirectories) + "/" + file_name(r, kFileExts); }},
        {"$randomDirectoryPath", [](Rng &r) { return pick(r, kDirectories); }},
        {"$randomCity", [](Rng &r) {
             // An even chance of a prefix, giving "New Adaville" or plain "Adaville". The
             // conditional binds more loosely than +, so each branch is a complete concatenation.
             return r() % 2 ? pick(r, kCityPrefixes) + " " + first_name(r) + pick(r, kCitySuffixes)
                            : first_name(r) + pick(r, kCitySuffixes);
         }},
        {"$randomStreetName", [](Rng &r) { return first_name(r) + " " + pick(r, kStreetSuffixes); }},
        {"$randomStreetAddress", [](Rng &r) {
             // The house number is text of three to five digits, so it can start with a zero, as
             // in "042 Turing Lane".
             return digits(r, static_cast<int>(between(r, 3, 5))) + " " + last_name(r) + " " + pick(r, kStreetSuffixes);
         }},
        {"$randomCountry", [](Rng &r) { return pick(r, kCountries); }},
        {"$randomCountryCode", [](Rng &r) { return pick(r, kCountryCodes); }},
        {"$randomLatitude", [](Rng &r) { return fixed(static_cast<double>(between(r, -900000, 900000)) / 10000.0, 4); }},
        {"$randomLongitude", [](Rng &r) { return fixed(static_cast<double>(between(r, -1800000, 1800000)) / 10000.0, 4); }},
        {"$randomColor", [](Rng &r) { return pick(r, kColors); }},
        {"$randomDepartment", [](Rng &r) { return pick(r, kDepartments); }},
        {"$randomProductName", [](Rng &r) { return pick(r, kProductAdjectives) + " " + pick(r, kProductMaterials) + " " + pick(r, kProducts); }},
        {"$randomProductAdjective", [](Rng &r) { return pick(r, kProductAdjectives); }},
        {"$randomProductMaterial", [](Rng &r) { return pick(r, kProductMaterials); }},
        {"$randomProduct", [](Rng &r) { return pick(r, kProducts); }},
        {"$randomCompanyName", [](Rng &r) {
             // Three equally likely shapes: "Turing LLC", "Turing - Hopper" and "Allen, Moen and
             // Wolff". Each last name is a draw of its own, so the same one can occur twice in a
             // company.
             switch (r() % 3) {
                 case 0: return last_name(r) + " " + pick(r, kCompanySuffixes);
                 case 1: return last_name(r) + " - " + last_name(r);
                 default: return last_name(r) + ", " + last_name(r) + " and " + last_name(r);
             }
         }},
        {"$randomCompanySuffix", [](Rng &r) { return pick(r, kCompanySuffixes); }},
        {"$randomCatchPhrase", [](Rng &r) { return pick(r, kCatchAdjectives) + " " + pick(r, kCatchDescriptors) + " " + pick(r, kCatchNouns); }},
        {"$randomBs", [](Rng &r) { return pick(r, kBsBuzz) + " " + pick(r, kBsAdjectives) + " " + pick(r, kBsNouns); }},
        {"$randomCatchPhraseAdjective", [](Rng &r) { return pick(r, kCatchAdjectives); }},
        {"$randomCatchPhraseDescriptor", [](Rng &r) { return pick(r, kCatchDescriptors); }},
        {"$randomCatchPhraseNoun", [](Rng &r) { return pick(r, kCatchNouns); }},
        {"$randomBsAdjective", [](Rng &r) { return pick(r, kBsAdjectives); }},
        {"$randomBsBuzz", [](Rng &r) { return pick(r, kBsBuzz); }},
        {"$randomBsNoun", [](Rng &r) { return pick(r, kBsNouns); }},
        {"$randomDatabaseColumn", [](Rng &r) { return pick(r, kDbColumns); }},
        {"$randomDatabaseType", [](Rng &r) { return pick(r, kDbTypes); }},
        {"$randomDatabaseCollation", [](Rng &r) { return pick(r, kDbCollations); }},
        {"$randomDatabaseEngine", [](Rng &r) { return pick(r, kDbEngines); }},
        {"$randomDatePast", [](Rng &r) { return js_date(system_clock::now() - milliseconds(between(r, 1, 365L * 86400000))); }},
        {"$randomDateFuture", [](Rng &r) { return js_date(system_clock::now() + milliseconds(between(r, 1, 365L * 86400000))); }},
        {"$randomDateRecent", [](Rng &r) { return js_date(system_clock::now() - milliseconds(between(r, 1, 86400000))); }},
        {"$randomMonth", [](Rng &r) { return pick(r, kMonths); }},
        {"$randomWeekday", [](Rng &r) { return pick(r, kWeekdays); }},
        {"$randomBankAccount", [](Rng &r) { return digits(r, 8); }},
        {"$randomBankAccountName", [](Rng &r) { return pick(r, kAccountNames) + " Account"; }},
        {"$randomCreditCardMask", [](Rng &r) { return digits(r, 4); }},
        {"$randomPrice", [](Rng &r) { return fixed(static_cast<double>(between(r, 0, 100000)) / 100.0, 2); }},
        {"$randomTransactionType", [](Rng &r) { return pick(r, kTransactionTypes); }},
        {"$randomCurrencyCode", [](Rng &r) { return pick(r, kCurrencyCodes); }},
        {"$randomCurrencyName", [](Rng &r) { return pick(r, kCurrencyNames); }},
        {"$randomCurrencySymbol", [](Rng &r) { return pick(r, kCurrencySymbols); }},
        {"$randomBitcoin", [](Rng &r) {
             return std::string(1, "13"[r() % 2]) +
                    chars(r, static_cast<int>(between(r, 25, 33)), "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz");
         }},
        {"$randomBankAccountIban", [](Rng &r) { return pick(r, kIbanCountries) + digits(r, 2) + chars(r, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") + digits(r, 20); }},
        {"$randomBankAccountBic", [](Rng &r) {
             // Four letters, a country code and two letters or digits make the eight-character
             // form of the identifier, the one without a branch part.
             return chars(r, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") + pick(r, kCountryCodes) + chars(r, 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
         }},
        {"$randomAbbreviation", [](Rng &r) { return pick(r, kAbbreviations); }},
        {"$randomAdjective", [](Rng &r) { return pick(r, kHackerAdjectives); }},
        {"$randomNoun", [](Rng &r) { return pick(r, kHackerNouns); }},
        {"$randomVerb", [](Rng &r) { return pick(r, kHackerVerbs); }},
        {"$randomIngverb", [](Rng &r) { return pick(r, kHackerIngVerbs); }},
        {"$randomPhrase", [](Rng &r) {
             // Fills a fixed sentence, for example "Try to parse the SQL bus, maybe it will hack
             // the neural card!" The verbs and nouns are drawn separately, so both halves can use
             // the same word.
             return "Try to " + pick(r, kHackerVerbs) + " the " + pick(r, kAbbreviations) + " " + pick(r, kHackerNouns) +
                    ", maybe it will " + pick(r, kHackerVerbs) + " the " + pick(r, kHackerAdjectives) + " " +
                    pick(r, kHackerNouns) + "!";
         }},
        {"$randomAvatarImage", [](Rng &r) { return "https://cdn.fakercloud.com/avatars/" + domain_word(r) + "_128.jpg"; }},
        {"$randomImageUrl", [](Rng &) { return image_url(""); }},
        {"$randomAbstractImage", [](Rng &) { return image_url("abstract"); }},
        {"$randomAnimalsImage", [](Rng &) { return image_url("animals"); }},
        {"$randomBusinessImage", [](Rng &) { return image_url("business"); }},
        {"$randomCatsImage", [](Rng &) { return image_url("cats"); }},
        {"$randomCityImage", [](Rng &) { return image_url("city"); }},
        {"$randomFoodImage", [](Rng &) { return image_url("food"); }},
        {"$randomNightlifeImage", [](Rng &) { return image_url("nightlife"); }},
        {"$randomFashionImage", [](Rng &) { return image_url("fashion"); }},
        {"$randomPeopleImage", [](Rng &) { return image_url("people"); }},
        {"$randomNatureImage", [](Rng &) { return image_url("nature"); }},
        {"$randomSportsImage", [](Rng &) { return image_url("sports"); }},
        {"$randomTransportImage", [](Rng &) { return image_url("transport"); }},
        {"$randomImageDataUri", [](Rng &r) {
             // The SVG is percent-encoded by hand, so anything added must be encoded too. The %23
             // just before the colour matters most: a bare # would start the fragment part of the
             // URI and cut the image off there. The six hex digits need no encoding.
             return "data:image/svg+xml;charset=UTF-8,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%20"
                    "version%3D%221.1%22%20baseProfile%3D%22full%22%20width%3D%22640%22%20height%3D%22480%22%3E%3Crect"
                    "%20width%3D%22100%25%22%20height%3D%22100%25%22%20fill%3D%22%23" + hex(r, 6) +
                    "%22%2F%3E%3C%2Fsvg%3E";
         }},
        // faker's e-mail addresses: a user name of its three forms at a provider.
        {"$randomEmail", [](Rng &r) { return user_name(r) + "@" + pick(r, kFreeEmail); }},
        {"$randomExampleEmail", [](Rng &r) { return user_name(r) + "@" + pick(r, kExampleEmail); }},
        {"$randomUserName", [](Rng &r) { return user_name(r); }},
        {"$randomProtocol", [](Rng &r) { return std::string(r() % 2 ? "https" : "http"); }},
        {"$randomUrl", [](Rng &r) { return std::string(r() % 2 ? "https" : "http") + "://" + domain_name(r); }},
        {"$randomDomainName", [](Rng &r) { return domain_name(r); }},
        {"$randomDomainSuffix", [](Rng &r) { return pick(r, kDomainSuffixes); }},
        {"$randomDomainWord", [](Rng &r) { return domain_word(r); }},
        {"$randomIP", [](Rng &r) { return ip4(r); }},
        {"$randomIPV6", [](Rng &r) {
             std::string out;
             // Eight groups of four digits, 39 characters with the colons. Zeros are written out
             // in full and never shortened to a double colon, so the length is constant.
             for (int i = 0; i < 8; ++i) out += (i ? ":" : "") + hex(r, 4);
             return out;
         }},
        {"$randomUserAgent", [](Rng &r) { return pick(r, kAgents); }},
        {"$randomHexColor", [](Rng &r) { return "#" + hex(r, 6); }},
        {"$randomMACAddress", [](Rng &r) {
             std::string out;
             // Six pairs, 17 characters, in lower case. All 48 bits are random, including those
             // that mark multicast and locally administered addresses.
             for (int i = 0; i < 6; ++i) out += (i ? ":" : "") + hex(r, 2);
             return out;
         }},
        {"$randomPassword", [](Rng &r) { return chars(r, 15, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); }},
        {"$randomLoremWord", [](Rng &r) { return pick(r, kLorem); }},
        {"$randomLoremWords", [](Rng &r) { return lorem_words(r, 3); }},
        {"$randomLoremSentence", [](Rng &r) { return lorem_sentence(r); }},
        {"$randomLoremSlug", [](Rng &r) { return pick(r, kLorem) + "-" + pick(r, kLorem) + "-" + pick(r, kLorem); }},
        {"$randomLoremSentences", [](Rng &r) { return lorem_sentences(r, static_cast<int>(between(r, 2, 6)), " "); }},
        {"$randomLoremParagraph", [](Rng &r) { return lorem_paragraph(r); }},
        {"$randomLoremParagraphs", [](Rng &r) {
             // Three paragraphs, each drawn anew, parted by a newline, a space and a carriage
             // return in that order. The lines generator parts its sentences with a plain newline
             // instead, so code that splits the text must treat the two differently.
             return lorem_paragraph(r) + "\n \r" + lorem_paragraph(r) + "\n \r" + lorem_paragraph(r);
         }},
        {"$randomLoremText", [](Rng &r) { return lorem_paragraph(r); }},
        {"$randomLoremLines", [](Rng &r) { return lorem_sentences(r, static_cast<int>(between(r, 1, 5)), "\n"); }},
        {"$randomFirstName", [](Rng &r) { return first_name(r); }},
        {"$randomLastName", [](Rng &r) { return last_name(r); }},
        {"$randomFullName", [](Rng &r) { return first_name(r) + " " + last_name(r); }},
        {"$randomJobTitle", [](Rng &r) { return pick(r, kJobDescriptors) + " " + pick(r, kJobAreas) + " " + pick(r, kJobTypes); }},
        {"$randomNamePrefix", [](Rng &r) { return pick(r, kPrefixes); }},
        {"$randomNameSuffix", [](Rng &r) { return pick(r, kNameSuffixes); }},
        {"$randomJobDescriptor", [](Rng &r) { return pick(r, kJobDescriptors); }},
        {"$randomJobArea", [](Rng &r) { return pick(r, kJobAreas); }},
        {"$randomJobType", [](Rng &r) { return pick(r, kJobTypes); }},
        {"$randomUUID", [](Rng &r) { return random_uuid(r); }},
        {"$randomBoolean", [](Rng &r) { return std::string(r() % 2 ? "true" : "false"); }},
        {"$randomWord", [](Rng &r) { return pick(r, kWords); }},
        {"$randomAlphaNumeric", [](Rng &r) { return chars(r, 1, "abcdefghijklmnopqrstuvwxyz0123456789"); }},
        {"$randomFileName", [](Rng &r) { return file_name(r, kFileExts); }},
        {"$randomCommonFileName", [](Rng &r) { return file_name(r, kCommonFileExts); }},
        {"$randomMimeType", [](Rng &r) { return pick(r, kMimeTypes); }},
        {"$randomCommonFileType", [](Rng &r) { return pick(r, kCommonFileTypes); }},
        {"$randomCommonFileExt", [](Rng &r) { return pick(r, kCommonFileExts); }},
        {"$randomFileType", [](Rng &r) { return pick(r, kFileTypes); }},
        {"$randomFileExt", [](Rng &r) { return pick(r, kFileExts); }},
        {"$randomSemver", [](Rng &r) { return std::to_string(r() % 10) + "." + std::to_string(r() % 10) + "." + std::to_string(r() % 10); }},
    };
    // The reference stays valid until static objects are destroyed at exit, so callers may hold on
    // to it and to addresses of the entries.
    return table;
}

}  // namespace

// Makes a version 4 UUID by drawing 32 hex digits and then overwriting the two positions with a
// fixed meaning. Its randomness comes entirely from the engine, so an engine in the same state
// returns the same identifier. Both $guid and $randomUUID use it.
std::string random_uuid(Rng &rng) {
    std::string h = hex(rng, 32);
    // Index 12 is the first digit of the third group, after 8 + 4 digits, and holds the version.
    h[12] = '4';
    // Index 16 opens the fourth group and holds the variant. Its top two bits must be 1 and 0,
    // which leaves the digits 8, 9, a and b.
    h[16] = "89ab"[rng() % 4];
    // Cuts the digits into groups of 8, 4, 4, 4 and 12. The last call has no length and takes
    // everything from index 20 on, giving 36 characters with the hyphens.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Looks the name up exactly, with its dollar sign and in the same case. On success the value is
// new on each call and the engine moves on by however many draws the generator makes. The engine
// is changed without a lock, so threads should not share one without their own locking.
bool dynamic_value(const std::string &name, Rng &rng, std::string &out) {
    // Built once, on the first call, to replace a scan of the whole table with a hash lookup. It
    // stores pointers, so the generators are not copied.
    static const std::unordered_map<std::string, const Generator *> index = [] {
        std::unordered_map<std::string, const Generator *> m;
        // Binding by reference is essential: &g must be the address of the entry in the static
        // table. Binding by value would store the address of a loop variable that is gone after
        // each pass.
        for (const auto &[n, g] : generators()) m.emplace(n, &g);
        return m;
    }();
    auto it = index.find(name);
    // An unknown name leaves both out and the engine untouched, so the caller can keep its own
    // text or try another source.
    if (it == index.end()) return false;
    // The first star reaches the std::function behind the stored pointer, and the call then runs
    // it. out is assigned after the generator has returned, so an exception inside it leaves the
    // old value in place.
    out = (*it->second)(rng);
    return true;
}

// Lists the names in table order, which the hash index in dynamic_value could not provide. The
// list is copied from the table on the first call and the same vector is returned afterwards, so
// callers can keep the reference.
const std::vector<std::string> &dynamic_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto &entry : generators()) v.push_back(entry.first);
        return v;
    }();
    return names;
}

}  // namespace runner
