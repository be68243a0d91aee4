-- The tables tally expects. The service reads users, reads and inserts into
-- activities and history, and never creates, alters, updates or deletes.
-- "SELECT *" maps columns to fields by position, so the column order and
-- count matter.

-- Who may sign in. Passwords are crypt(3) hashes (see tally-passwd) or, for
-- older files, plain text.
CREATE TABLE users (
  id       INTEGER PRIMARY KEY,
  name     TEXT NOT NULL,
  password TEXT NOT NULL,
  role     TEXT NOT NULL
);

-- The catalogue. The key is the row id, filled in by SQLite on insert.
CREATE TABLE activities (
  id     INTEGER PRIMARY KEY,
  name   TEXT NOT NULL,
  points INTEGER NOT NULL
);

-- Completions: who completed which activity, when, for how many points.
-- time is the client's own text, stored as sent.
CREATE TABLE history (
  uid          INTEGER NOT NULL,
  taskid       INTEGER NOT NULL,
  time         TEXT NOT NULL,
  pointsGained INTEGER NOT NULL
);
