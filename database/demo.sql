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
  ('Wash the dishes', 3);

INSERT INTO history (uid, taskid, time, pointsGained) VALUES
  (2, 1, '2026-12-14T07:30:00Z', 10),
  (2, 2, '2026-12-15T20:10:00Z', 5),
  (3, 3, '2026-12-16T18:00:00Z', 8);
