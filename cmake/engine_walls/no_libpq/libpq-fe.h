// Found first by the store's rooms that must not use libpq (the neutral
// store and the SQLite engine). libpq is the business of src/store/postgres
// alone.
#error "only src/store/postgres (and what links tally_store_postgres) may include <libpq-fe.h>"
