// Found first by the store's rooms that must not use SQLite (the neutral
// store and the PostgreSQL engine): the machine's own sqlite3.h would
// otherwise compile. SQLite is the business of src/store/sqlite alone.
#error "only src/store/sqlite (and what links tally_store_sqlite) may include <sqlite3.h>"
