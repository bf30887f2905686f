-- The level table is read by the service but created by its operators.
CREATE TABLE IF NOT EXISTS level (level_id BIGINT PRIMARY KEY, level_name VARCHAR(255));
INSERT INTO level (level_id, level_name) VALUES (1, 'Admin'), (2, 'Operator'), (3, 'Viewer')
ON CONFLICT (level_id) DO NOTHING;
