-- The demo rows of database/demo.sql, for a PostgreSQL database.
-- A few rows to try tally with. The demo users and their passwords (listed
-- in the README) are for trying tally out: on a real server, make your own
-- users with build/tally-passwd and leave these out.
INSERT INTO users (id, name, password, role) VALUES
  (1, 'alex',  '$y$j9T$KnYCsyeGtR0pN5a4oAF8t.$Bm09TB5hutzReTX3A7Vdge8SlF4/3M2GAQ5J2DjE646', 'admin'),
  (2, 'sam',   '$y$j9T$b0mfoNeIIuwK2ZH06NSLN1$5jjw4wThmG3j7g4LxAKekbq0.oBm//A9Xx6LEBdguo9', 'player'),
  (3, 'robin', '$y$j9T$XkIwd6lyjcJYOWI.kAATb0$De3wKljd2WE2CEcIoUrePW5v5Xf042dP7Nrklqbu/A/', 'player');

INSERT INTO activities (name, points) VALUES
  ('Morning run', 10),
  ('Read a chapter', 5),
  ('Practise piano', 8),
  ('Wash the dishes', 3),
  ('Tidy your room', 4),
  ('Walk the dog', 6),
  ('Homework before dinner', 7),
  ('Help cook a meal', 5);

-- Completions over the last four weeks, dated relative to the moment the
-- database is made, so that the front end's chart of the last weeks always has
-- something to show. Each row is (user, activity, days ago, minutes after
-- midnight UTC); the points are the activity's own.
WITH demo (uid, tid, days_ago, minute) AS (VALUES
  (2, 1, 26, 450), (2, 2, 25, 1210), (2, 6, 23, 1080), (2, 1, 21, 440),
  (2, 3, 20, 1050), (2, 2, 18, 1230), (2, 1, 16, 455), (2, 5, 16, 1140),
  (2, 7, 14, 1000), (2, 1, 12, 445), (2, 3, 11, 1065), (2, 2, 9, 1215),
  (2, 6, 8, 1090), (2, 1, 7, 450), (2, 4, 7, 1170), (2, 8, 5, 1110),
  (2, 1, 4, 460), (2, 3, 3, 1055), (2, 2, 2, 1225), (2, 1, 1, 450),
  (2, 6, 1, 1085),
  (3, 3, 27, 1100), (3, 4, 24, 1175), (3, 2, 22, 1240), (3, 3, 19, 1100),
  (3, 6, 17, 1020), (3, 3, 13, 1100), (3, 8, 10, 1110), (3, 7, 6, 990),
  (3, 3, 4, 1100), (3, 5, 2, 1150), (3, 1, 1, 480),
  (1, 8, 20, 1120), (1, 1, 15, 430), (1, 6, 9, 1080), (1, 4, 3, 1180)
)
INSERT INTO history (uid, taskid, time, pointsGained)
SELECT demo.uid, demo.tid,
       to_char(date_trunc('day', now() AT TIME ZONE 'UTC')
                 - make_interval(days => demo.days_ago) + make_interval(mins => demo.minute),
               'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
       activities.points
FROM demo JOIN activities ON activities.id = demo.tid
ORDER BY demo.days_ago DESC, demo.minute;

-- And one earlier today for sam, an hour and a half before the database was made.
INSERT INTO history (uid, taskid, time, pointsGained)
SELECT 2, id, to_char(now() AT TIME ZONE 'UTC' - interval '90 minutes', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'), points
FROM activities WHERE id = 2;

-- The users' keys were given above: the next one the server hands out
-- follows them.
SELECT setval(pg_get_serial_sequence('users', 'id'), (SELECT max(id) FROM users));
