-- A few rows to try tally with.
INSERT INTO activities (name, points) VALUES
  ('Morning run', 10),
  ('Read a chapter', 5),
  ('Practise piano', 8),
  ('Wash the dishes', 3);

INSERT INTO history (uid, taskid, time, pointsGained) VALUES
  (2, 1, '2026-12-14T07:30:00Z', 10),
  (2, 2, '2026-12-15T20:10:00Z', 5),
  (3, 3, '2026-12-16T18:00:00Z', 8);
